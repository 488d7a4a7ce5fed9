/*
 * Compares PNG encoding of a generated screen-like picture with a libpng reference at three sizes,
 * printing mean times, byte counts and their ratio. Our time also includes base64, the reference's
 * does not. The optional argument sets the thread count, 0 without it.
 */
#include <chrono>
#include <cstdio>
#include "base/base64.h"
#include "base/png_encoder.h"
#include "libpng_reference.h"
#include "support/screen_picture.h"
int main(int argc, char** argv) {
  unsigned threads = argc > 1 ? atoi(argv[1]) : 0;
  for (auto [w, h] : {std::pair{3840u, 2160u}, {1920u, 1080u}, {800u, 600u}}) {
    auto img = qv::test::make_screen_like_picture(w, h, 1);
    // Kept for all runs at one size; the encode before t0 leaves first-use costs untimed.
    qv::PngEncoder enc({.threads = threads});
    (void)enc.encode(img);
    auto t0 = std::chrono::steady_clock::now();
    size_t ours = 0;
    for (int i = 0; i < 10; ++i) {
      auto png = enc.encode(img);
      ours = png->size();
      auto b = qv::base64_encode(*png, threads);
    }
    auto t1 = std::chrono::steady_clock::now();
    size_t ref = 0;
    for (int i = 0; i < 2; ++i) ref = qv::bench::encode_with_libpng_defaults(img).size();
    auto t2 = std::chrono::steady_clock::now();
    double a = std::chrono::duration<double, std::milli>(t1 - t0).count() / 10,
           b = std::chrono::duration<double, std::milli>(t2 - t1).count() / 2;
    printf("%ux%u ours %.2f ms (%zu B) libpng %.2f ms (%zu B) ratio %.1f\n", w, h, a, ours, b, ref,
           b / a);
  }
}
