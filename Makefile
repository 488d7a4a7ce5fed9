# The two set-up commands of the README. Both install what is missing first.
BUILD_DIR := build
JOBS ?= $(shell nproc)

.PHONY: run test build deps configure clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON \
	  $(if $(QV_IDENTITY_WEB_API_KEY),-DQV_IDENTITY_WEB_API_KEY=$(QV_IDENTITY_WEB_API_KEY))

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/quorvane

test: build
	./scripts/run-tests.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
