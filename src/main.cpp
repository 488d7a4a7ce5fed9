#include "lib/run.h"

int main(int argc, char** argv) {
  return qv::run(argc, argv);
}
