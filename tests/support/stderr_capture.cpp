/*
 * Swaps descriptor 2 for a temporary file and back, so output that bypasses stdio is caught too.
 */
#include "support/stderr_capture.h"

#include <stdio.h>
#include <unistd.h>

#include <stdexcept>

namespace qv::test {

StderrCapture::StderrCapture() {
  std::fflush(stderr);
  FILE* tmp = std::tmpfile();
  if (!tmp) throw std::runtime_error("tmpfile failed");
  file_.reset(::dup(::fileno(tmp)));
  // The duplicate keeps the file open after its stream is closed.
  std::fclose(tmp);
  saved_.reset(::dup(STDERR_FILENO));
  if (!file_ || !saved_ || ::dup2(file_.get(), STDERR_FILENO) < 0) {
    throw std::runtime_error("cannot redirect standard error");
  }
}

StderrCapture::~StderrCapture() {
  finish();
}

std::string StderrCapture::finish() {
  if (finished_) return text_;
  finished_ = true;
  // Buffered text must reach the file before descriptor 2 is switched back.
  std::fflush(stderr);
  ::dup2(saved_.get(), STDERR_FILENO);
  ::lseek(file_.get(), 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = ::read(file_.get(), buf, sizeof buf)) > 0) text_.append(buf, static_cast<size_t>(n));
  return text_;
}

}  // namespace qv::test
