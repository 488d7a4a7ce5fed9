/*
 * Converts bytes to padded base64 and back. Both encoders go through encode, which sizes the
 * result once, lets the given runner fill separate stretches of it, and then writes the last one
 * or two bytes itself. Decoding runs on the calling thread and accepts just one spelling for each
 * byte string.
 */
#include "base/base64.h"

#include <array>
#include <cstring>

#include "base/parallel.h"

namespace qv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value, so three input bytes take two
// look-ups.
constexpr std::array<std::array<char, 2>, 4096> make_pair_table() {
  std::array<std::array<char, 2>, 4096> table{};
  // The upper six bits choose the first character and the lower six the second, so entry 1 is
  // "AB".
  for (size_t i = 0; i < 4096; ++i) table[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return table;
}
constexpr auto kPairs = make_pair_table();

// Encodes whole groups of three bytes; `size` is a multiple of 3.
void encode_groups(const uint8_t* in, size_t size, char* out) {
  for (size_t i = 0; i < size; i += 3, out += 4) {
    // For "Man", v is 0x4D616E: its upper half 0x4D6 gives "TW" and its lower half 0x16E gives
    // "Fu".
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, kPairs[v >> 12].data(), 2);
    std::memcpy(out + 2, kPairs[v & 0xFFF].data(), 2);
  }
}

constexpr size_t kParallelMinimum = 1 << 20;

// Encodes with up to `parts_wanted` parts, handed to `run`.
std::string encode(std::span<const uint8_t> bytes, unsigned parts_wanted,
                   const std::function<void(unsigned, const std::function<void(unsigned)>&)>& run) {
  std::string out;
  // Every character is written below, so the text need not be cleared first.
  out.resize_and_overwrite(base64_encoded_size(bytes.size()), [](char*, size_t n) { return n; });
  const size_t whole = bytes.size() / 3 * 3;
  const size_t groups = whole / 3;
  unsigned parts = 1;
  // Each part gets at least about 256 KiB, so an input just over 1 MiB is split into four parts at
  // most.
  if (whole >= kParallelMinimum && parts_wanted > 1)
    parts = static_cast<unsigned>(std::min<size_t>(parts_wanted, whole / (kParallelMinimum / 4)));
  // One part's end is the next one's start: 10 groups in 3 parts are 0-3, 3-6 and 6-10. Parts
  // therefore share no output, but run must finish them all before it returns, as they write into
  // the local string.
  run(parts, [&](unsigned part) {
    const size_t first = groups * part / parts;
    const size_t last = groups * (part + 1) / parts;
    encode_groups(bytes.data() + first * 3, (last - first) * 3, out.data() + first * 4);
  });
  // One byte left over, "M", gives "TQ=="; two, "Ma", give "TWE=".
  const size_t rest = bytes.size() - whole;
  if (rest > 0) {
    char* tail = out.data() + whole / 3 * 4;
    const uint32_t b0 = bytes[whole];
    const uint32_t b1 = rest > 1 ? bytes[whole + 1] : 0;
    tail[0] = kAlphabet[b0 >> 2];
    tail[1] = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    tail[2] = rest > 1 ? kAlphabet[(b1 & 15) << 2] : '=';
    tail[3] = '=';
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const uint8_t> bytes, unsigned threads) {
  return encode(bytes, threads == 0 ? available_cpus() : threads, run_parallel);
}

std::string base64_encode(std::span<const uint8_t> bytes, WorkerPool& workers) {
  return encode(
      bytes, workers.size(),
      [&](unsigned count, const std::function<void(unsigned)>& fn) { workers.run(count, fn); });
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Empty text passes and decodes to an empty string, not to none.
  if (text.size() % 4 != 0) return std::nullopt;
  std::array<int8_t, 256> value;
  // "=" keeps -1 too, so padding anywhere but at the very end is refused below.
  value.fill(-1);
  for (int i = 0; i < 64; ++i) value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  size_t pad = 0;
  if (!text.empty() && text.back() == '=')
    pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const auto c = static_cast<uint8_t>(text[i + k]);
      // Padding adds six zero bits, which keeps the real bits at the same places as in a full
      // group.
      if (last && k >= 4 - pad) {
        v <<= 6;
        continue;
      }
      if (value[c] < 0) return std::nullopt;
      v = (v << 6) | static_cast<uint32_t>(value[c]);
    }
    // "TWE=" yields two bytes. "TWF=" is refused, because its v, 0x4D6140, has bits set in the
    // unused low byte.
    const size_t n = last ? 3 - pad : 3;
    // Padding bits must be zero, or two texts would decode to the same bytes.
    if (last && pad > 0 && (v & ((1u << (8 * pad)) - 1)) != 0) return std::nullopt;
    for (size_t k = 0; k < n; ++k) out.push_back(static_cast<char>((v >> (16 - 8 * k)) & 0xFF));
  }
  return out;
}

}  // namespace qv
