/*
 * Encodes RGBA pixels as a PNG. encode() splits the rows into bands, and compress_band() handles
 * each on a pool thread with its own workspace: filter_row() chooses a filter per row, tokenize()
 * turns the filtered bytes into literals and runs, and write_block() Huffman-codes them through a
 * BitWriter. Back on the calling thread, the band checksums are combined and IdatWriter copies the
 * bands in order into png_. The returned span points into png_, which the next encode()
 * overwrites, so callers must use or copy it before then.
 */
#include "base/png_encoder.h"

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "base/parallel.h"

// The compressor is a deflate coder made for filtered screen pictures: after a
// good row filter a screen is mostly runs of equal bytes, so it codes literals
// and runs (distance 1) with Huffman codes fitted to each block, and skips the
// costly search for far matches. Horizontal bands of rows are compressed on
// separate cores; each band ends on a byte boundary with an empty stored block,
// so the bands join into one valid zlib stream.

static_assert(std::endian::native == std::endian::little,
              "the bit writer stores words as little endian");

namespace qv {
namespace {

constexpr size_t kBlockBytes = 256 * 1024;    // filtered bytes per Huffman block
constexpr size_t kMinBandBytes = 256 * 1024;  // smallest band worth a thread
// Longer zlib data is split over several IDAT chunks, as a PNG chunk length must stay below 2^31.
constexpr size_t kMaxIdatBytes = size_t{1} << 30;
// Symbols 0..255 are literal bytes, 256 ends a block and 257..285 are the run lengths below.
constexpr int kLitLenSymbols = 286;
constexpr int kEndOfBlock = 256;
constexpr int kMaxRun = 258;

// Length symbols of deflate (257..285), with their extra bits.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// How a run length is sent: the code of symbol, then extra_value in extra_bits bits.
struct LengthCode {
  uint16_t symbol;
  uint8_t extra_bits;
  uint16_t extra_value;
};

// Searches from the longest base down, so the largest base that fits wins. Length 20 gives base
// 19, hence symbol 269 with 2 extra bits of value 1; length 258 gets symbol 285 with none. Entries
// 0 to 2 stay zero, as no run is that short.
constexpr std::array<LengthCode, kMaxRun + 1> make_length_codes() {
  std::array<LengthCode, kMaxRun + 1> table{};
  for (int len = 3; len <= kMaxRun; ++len) {
    int s = 28;
    while (kLengthBase[s] > len) --s;
    table[len] = {static_cast<uint16_t>(257 + s), kLengthExtra[s],
                  static_cast<uint16_t>(len - kLengthBase[s])};
  }
  return table;
}
constexpr auto kLengthCodes = make_length_codes();

// Order in which the code-length code lengths are sent.
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Huffman code lengths for `freq`, at most `limit` bits, forming a complete code
// (inflaters refuse incomplete ones). At least two symbols get a code.
void build_lengths(const uint32_t* freq, int n, int limit, uint8_t* lens) {
  std::fill(lens, lens + n, uint8_t{0});
  std::vector<std::pair<uint64_t, int>> leaves;
  for (int s = 0; s < n; ++s)
    if (freq[s] > 0) leaves.emplace_back(freq[s], s);
  // A lone code would leave half the code space empty, so a partner is added: symbol 7 alone is
  // paired with symbol 0, and symbol 0 with symbol 1.
  if (leaves.size() < 2) {
    const int a = leaves.empty() ? 0 : leaves[0].second;
    lens[a] = 1;
    lens[a == 0 ? 1 : 0] = 1;
    return;
  }
  // The two-queue method below needs ascending weights; equal frequencies are ordered by symbol,
  // so the same input gives the same code.
  std::sort(leaves.begin(), leaves.end());
  const size_t m = leaves.size();
  // Two-queue Huffman: leaves in order, merged nodes appended in order.
  std::vector<uint64_t> weight(2 * m - 1);
  std::vector<size_t> parent(2 * m - 1, 0);
  for (size_t i = 0; i < m; ++i) weight[i] = leaves[i].first;
  // Nodes 0..m-1 are leaves, and m..end-1 are the merged nodes made so far. Merged weights never
  // decrease, so the lightest unused node is at the head of one of the two queues.
  size_t next_leaf = 0, next_node = m, end = m;
  auto take = [&] {
    // On a tie the leaf goes first, which keeps the tree shallow and makes cuts at the limit
    // rarer.
    if (next_leaf < m && (next_node >= end || weight[next_leaf] <= weight[next_node]))
      return next_leaf++;
    return next_node++;
  };
  while (end < 2 * m - 1) {
    const size_t a = take();
    const size_t b = take();
    weight[end] = weight[a] + weight[b];
    parent[a] = parent[b] = end;
    ++end;
  }
  // A parent has a higher index than its children, so walking down from the root, the last node at
  // depth 0, finds each parent's depth already set.
  std::vector<int> depth(2 * m - 1, 0);
  for (size_t i = 2 * m - 1; i-- > 0;)
    if (i + 1 < 2 * m - 1) depth[i] = depth[parent[i]] + 1;
  // Code space is counted in units of 2^-limit: a code of len bits takes 2^(limit - len) of them.
  // With a limit of 7, a 3-bit code takes 16 of the 128 units.
  const uint64_t full = uint64_t{1} << limit;
  uint64_t kraft = 0;
  for (size_t i = 0; i < m; ++i) {
    const int len = std::min(depth[i], limit);
    lens[leaves[i].second] = static_cast<uint8_t>(len);
    kraft += uint64_t{1} << (limit - len);
  }
  // Cutting lengths at the limit over-fills the code: lengthen the longest codes
  // still below the limit until it fits.
  while (kraft > full) {
    // A candidate exists whenever the code is over-full: if every used symbol were at the limit,
    // 286 codes of 15 bits or 19 codes of 7 bits would fit easily.
    int best = -1;
    for (int s = 0; s < n; ++s)
      if (lens[s] > 0 && lens[s] < limit && (best < 0 || lens[s] > lens[best])) best = s;
    // One more bit halves the symbol's share. With a limit of 7, going from 5 to 6 bits frees 2 of
    // its 4 units. The old length is needed here, so the increment comes after.
    kraft -= uint64_t{1} << (limit - lens[best] - 1);
    ++lens[best];
  }
  // Then shorten codes while room is left, longest first, to make it complete.
  while (kraft < full) {
    // The longest code always qualifies: the space used and the full space are both multiples of
    // its share, so a gap is at least that large. The loop therefore ends with an exactly full
    // code.
    int best = -1;
    for (int s = 0; s < n; ++s)
      if (lens[s] > 1 && kraft + (uint64_t{1} << (limit - lens[s])) <= full &&
          (best < 0 || lens[s] > lens[best]))
        best = s;
    kraft += uint64_t{1} << (limit - lens[best]);
    --lens[best];
  }
}

// Canonical codes, bit-reversed for deflate's least-significant-bit-first order.
void build_codes(const uint8_t* lens, int n, uint16_t* codes) {
  std::array<uint16_t, 16> count{};
  for (int s = 0; s < n; ++s) ++count[lens[s]];
  // Unused symbols have length 0 and must not shift the first code of length 1.
  count[0] = 0;
  std::array<uint16_t, 16> next{};
  uint16_t code = 0;
  for (int len = 1; len < 16; ++len) {
    // The first code of a length follows the last code of the length before, with a zero bit
    // appended. Lengths 1, 2, 2 give next[1] = 0 and next[2] = (0 + 1) << 1 = 2, so the codes are
    // 0, 10 and 11.
    code = static_cast<uint16_t>((code + count[len - 1]) << 1);
    next[len] = code;
  }
  for (int s = 0; s < n; ++s) {
    const int len = lens[s];
    if (len == 0) continue;
    uint16_t c = next[len]++;
    uint16_t reversed = 0;
    // The code 10 becomes 01, so that BitWriter, which sends the lowest bit first, sends the
    // leading 1 first.
    for (int b = 0; b < len; ++b, c >>= 1)
      reversed = static_cast<uint16_t>((reversed << 1) | (c & 1));
    codes[s] = reversed;
  }
}

// Packs bits, lowest first, into out_ from its beginning, overwriting what an earlier use left
// there. put() does not check for room, so reserve() must cover everything written after it.
// size() leaves out bits still held in acc_, so call align() before relying on it.
class BitWriter {
 public:
  explicit BitWriter(ByteBuffer& out) : out_(out) {}

  // Makes room for `bytes` more bytes (plus slack for the word stores).
  void reserve(size_t bytes) {
    // The buffer's size is its capacity, and pos_ is how much of it must survive the move. At
    // least doubling keeps repeated growth from copying the same bytes too often.
    const size_t need = pos_ + bytes + 16;
    if (need > out_.size()) out_.grow(std::max(need, out_.size() * 2), pos_);
  }
  // Up to 32 bits at a time.
  void put(uint64_t bits, unsigned count) {
    // filled_ is below 32 between calls, so 32 more bits still fit in acc_. Bits above count must
    // be zero, or they would mix with the next value.
    acc_ |= bits << filled_;
    filled_ += count;
    if (filled_ >= 32) {
      const auto word = static_cast<uint32_t>(acc_);
      std::memcpy(out_.data() + pos_, &word, 4);
      pos_ += 4;
      acc_ >>= 32;
      filled_ -= 32;
    }
  }
  // Writes out the pending bits, the last byte padded with zeros: 13 pending bits become two
  // bytes.
  void align() {
    while (filled_ > 0) {
      out_.data()[pos_++] = static_cast<uint8_t>(acc_);
      acc_ >>= 8;
      // filled_ is unsigned, so subtracting 8 from a smaller count would wrap instead of ending
      // the loop.
      filled_ = filled_ > 8 ? filled_ - 8 : 0;
    }
    acc_ = 0;
  }
  size_t size() const { return pos_; }

 private:
  ByteBuffer& out_;
  size_t pos_ = 0;
  uint64_t acc_ = 0;
  unsigned filled_ = 0;
};

// Tokens: a value below 256 is a literal byte; 256 + n is a run of n copies of
// the byte before it (distance 1).
using Token = uint16_t;

// Needs room for size tokens, as each token covers at least one byte. The counts are added to
// freq, so the caller passes it zeroed.
size_t tokenize(const uint8_t* data, size_t size, Token* tokens, uint32_t* freq) {
  size_t count = 0;
  size_t i = 0;
  while (i < size) {
    // A run copies the byte before it, so its first byte always goes out as a literal: six equal
    // bytes become one literal and a run of 5.
    const uint8_t b = data[i++];
    tokens[count++] = b;
    ++freq[b];
    // Most bytes of busy rows start no run: one compare decides.
    if (i + 2 >= size || data[i] != b || data[i + 1] != b || data[i + 2] != b) continue;
    size_t j = i + 3;
    const uint64_t pattern = uint64_t{b} * 0x0101010101010101ull;
    while (j + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, data + j, 8);
      const uint64_t diff = word ^ pattern;
      if (diff != 0) {
        // On a little-endian machine the lowest differing bit lies in the earliest differing byte.
        // If that is bit 21, then 21 / 8 = 2 more bytes belong to the run.
        j += static_cast<size_t>(std::countr_zero(diff)) / 8;
        goto counted;
      }
      j += 8;
    }
    while (j < size && data[j] == b) ++j;
  counted:
    size_t run = j - i;
    while (run >= 3) {
      // For a run of 260, taking 258 would leave 2, so 257 is taken and 3 remain for the next
      // token.
      size_t len = std::min<size_t>(run, kMaxRun);
      // Never leave a tail of 1 or 2, which no run code can carry.
      if (run > len && run - len < 3) len = run - 3;
      tokens[count++] = static_cast<Token>(256 + len);
      ++freq[kLengthCodes[len].symbol];
      run -= len;
    }
    // The run has been used up to exactly zero here, so no byte is skipped.
    i = j;
  }
  return count;
}

// Writes one dynamic-Huffman block (not final) of the given tokens.
void write_block(BitWriter& w, const Token* tokens, size_t count, uint32_t* freq) {
  // tokenize() does not count the end symbol; without a frequency it would get no code and the
  // block could not be closed.
  freq[kEndOfBlock] = 1;
  std::array<uint8_t, kLitLenSymbols> lit_lens{};
  build_lengths(freq, kLitLenSymbols, 15, lit_lens.data());
  std::array<uint16_t, kLitLenSymbols> lit_codes{};
  build_codes(lit_lens.data(), kLitLenSymbols, lit_codes.data());
  // Runs all use distance 1 (symbol 0); a second code keeps the distance code
  // complete, so symbol 0 is the one-bit code 0.
  constexpr int kDistCodes = 2;

  // Unused length symbols at the end are not sent. The count stops at 257, since the header stores
  // hlit - 257 and the end symbol must be included.
  int hlit = kLitLenSymbols;
  while (hlit > 257 && lit_lens[hlit - 1] == 0) --hlit;

  // The code lengths of both alphabets, run-length coded.
  std::array<uint8_t, kLitLenSymbols + kDistCodes> all_lens{};
  // The distance lengths follow directly after the literal lengths, as deflate treats both as one
  // sequence; a repeat may cross from one into the other.
  std::copy(lit_lens.begin(), lit_lens.begin() + hlit, all_lens.begin());
  all_lens[hlit] = 1;
  all_lens[hlit + 1] = 1;
  const int total = hlit + kDistCodes;
  // Symbols 0 to 15 are a code length itself, 16 repeats the previous length, and 17 and 18 stand
  // for zeros. extra holds the repeat count less the smallest count of that symbol.
  struct ClItem {
    uint8_t symbol, extra_bits, extra;
  };
  std::array<ClItem, kLitLenSymbols + kDistCodes> items{};
  int n_items = 0;
  std::array<uint32_t, 19> cl_freq{};
  for (int i = 0; i < total;) {
    const uint8_t len = all_lens[i];
    int run = 1;
    while (i + run < total && all_lens[i + run] == len) ++run;
    int left = run;
    if (len == 0) {
      // Symbol 18 covers 11 to 138 zeros and 17 covers 3 to 10. A stretch of 150 zeros becomes 138
      // and 12, both sent with symbol 18.
      while (left >= 11) {
        const int r = std::min(left, 138);
        items[n_items++] = {18, 7, static_cast<uint8_t>(r - 11)};
        left -= r;
      }
      if (left >= 3) {
        items[n_items++] = {17, 3, static_cast<uint8_t>(left - 3)};
        left = 0;
      }
    } else {
      // Symbol 16 refers to the length before it, so the length goes out once first. Eight lengths
      // of 5 become a 5, a repeat of 6 and one more plain 5.
      items[n_items++] = {len, 0, 0};
      --left;
      while (left >= 3) {
        const int r = std::min(left, 6);
        items[n_items++] = {16, 2, static_cast<uint8_t>(r - 3)};
        left -= r;
      }
    }
    while (left-- > 0) items[n_items++] = {len, 0, 0};
    i += run;
  }
  for (int k = 0; k < n_items; ++k) ++cl_freq[items[k].symbol];
  std::array<uint8_t, 19> cl_lens{};
  // Limited to 7 bits, because each of these lengths is sent in a 3-bit field.
  build_lengths(cl_freq.data(), 19, 7, cl_lens.data());
  std::array<uint16_t, 19> cl_codes{};
  build_codes(cl_lens.data(), 19, cl_codes.data());
  // Trailing zeros in sending order are dropped, down to the 4 that the header field, hclen - 4,
  // can express.
  int hclen = 19;
  while (hclen > 4 && cl_lens[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

  // put() does not check for room, so this covers the worst case: a token takes at most 15 + 5 + 1
  // = 21 bits, well under 5 bytes, and the 512 bytes hold the header and the end symbol.
  w.reserve(count * 5 + 512);
  w.put(0b100, 3);  // not final, dynamic Huffman
  w.put(static_cast<uint64_t>(hlit - 257), 5);
  w.put(kDistCodes - 1, 5);
  w.put(static_cast<uint64_t>(hclen - 4), 4);
  for (int k = 0; k < hclen; ++k) w.put(cl_lens[kCodeLengthOrder[k]], 3);
  for (int k = 0; k < n_items; ++k) {
    const ClItem& it = items[k];
    w.put(cl_codes[it.symbol], cl_lens[it.symbol]);
    if (it.extra_bits > 0) w.put(it.extra, it.extra_bits);
  }

  // One table entry per run length: length code, its extra bits and the
  // one-bit distance code, sent as a single write.
  std::array<uint32_t, kMaxRun + 1> run_bits{};
  std::array<uint8_t, kMaxRun + 1> run_count{};
  for (int len = 3; len <= kMaxRun; ++len) {
    const LengthCode& lc = kLengthCodes[len];
    // No token of this block has such a length, so its entry stays empty.
    if (lit_lens[lc.symbol] == 0) continue;
    // From the low end: the length code, the extra value, then the distance code, whose single 0
    // bit shows only in the + 1 of run_count. Length 20 with a 6-bit code is sent as 6 + 2 + 1 = 9
    // bits.
    run_bits[len] = lit_codes[lc.symbol] | (uint32_t{lc.extra_value} << lit_lens[lc.symbol]);
    run_count[len] = static_cast<uint8_t>(lit_lens[lc.symbol] + lc.extra_bits + 1);
  }
  for (size_t k = 0; k < count; ++k) {
    const Token t = tokens[k];
    if (t < 256)
      w.put(lit_codes[t], lit_lens[t]);
    else
      w.put(run_bits[t - 256], run_count[t - 256]);
  }
  w.put(lit_codes[kEndOfBlock], lit_lens[kEndOfBlock]);
}

// The magnitude of v read as a signed byte: 0xFF counts as 1 and 0x80 as 128.
inline uint8_t abs_signed(uint8_t v) {
  return std::min<uint8_t>(v, static_cast<uint8_t>(-v));
}

// a is the byte to the left, b the one above and c the one above left. The estimate is a + b - c,
// so its distance to a is |b - c| and to b is |a - c|. For 10, 20, 12 the distances are 8, 2 and
// 6, which picks b. Ties must go to a, then b, because the decoder repeats the same choice.
inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int pa = std::abs(int{b} - int{c});
  const int pb = std::abs(int{a} - int{c});
  const int pc = std::abs(int{a} + int{b} - 2 * int{c});
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The values are the filter bytes PNG puts in front of each row.
enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

struct FilterSums {
  uint64_t none = 0, sub = 0, up = 0, average = 0, paeth = 0;
};

// from must be at least 4, since the bytes one pixel back are read. Differences wrap modulo 256,
// just as the written filter bytes do.
void add_sums_scalar(const uint8_t* cur, const uint8_t* prev, size_t from, size_t to,
                     FilterSums& s) {
  for (size_t i = from; i < to; ++i) {
    const uint8_t x = cur[i], a = cur[i - 4], b = prev[i], c = prev[i - 4];
    s.none += abs_signed(x);
    s.sub += abs_signed(static_cast<uint8_t>(x - a));
    s.up += abs_signed(static_cast<uint8_t>(x - b));
    s.average += abs_signed(static_cast<uint8_t>(x - ((a + b) >> 1)));
    s.paeth += abs_signed(static_cast<uint8_t>(x - paeth(a, b, c)));
  }
}

#if defined(__SSE2__)
// Sixteen bytes at a time; SSE2 is part of every x86-64 processor.
inline __m128i abs_signed16(__m128i v) {
  return _mm_min_epu8(v, _mm_sub_epi8(_mm_setzero_si128(), v));
}
// Stands in for a blend instruction, which SSE2 lacks. Each lane of mask must be all ones or all
// zeros.
inline __m128i select16(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
// paeth() on eight 16-bit lanes, since the differences reach 255 either way and their sum 510.
// Absolute values are the larger of v and -v. The tests are turned round to greater-than compares,
// so equal distances still prefer a, then b.
inline __m128i paeth_half(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
  const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
  const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
  const __m128i sum = _mm_add_epi16(bc, ac);
  const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
  const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
  const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
  return select16(not_a, select16(not_b, c, b), a);
}
inline __m128i paeth16(__m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = paeth_half(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                _mm_unpacklo_epi8(c, zero));
  const __m128i hi = paeth_half(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                _mm_unpackhi_epi8(c, zero));
  // Each prediction is one of the input bytes, so the saturating pack changes no value.
  return _mm_packus_epi16(lo, hi);
}
// For 3 and 4, _mm_avg_epu8 gives 4; the inputs differ in their lowest bit, so 1 is taken off and
// 3 remains.
inline __m128i average16(__m128i a, __m128i b) {
  // (a + b) >> 1 without overflow: _mm_avg_epu8 rounds up, so take the carry back.
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}
// An unaligned load, as rows and the offsets one pixel back need not fall on 16-byte boundaries.
inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline uint64_t horizontal_sum(__m128i v) {
  return static_cast<uint64_t>(_mm_cvtsi128_si64(v)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}
#endif

// Totals all five filters in one pass. The first pixel has no left neighbour, so a and c count as
// zero there: sub leaves the byte as it is, average halves only the byte above, and Paeth predicts
// the byte above.
FilterSums filter_sums(const uint8_t* cur, const uint8_t* prev, size_t stride) {
  FilterSums s;
  for (size_t i = 0; i < 4; ++i) {
    s.none += abs_signed(cur[i]);
    s.sub += abs_signed(cur[i]);
    s.up += abs_signed(static_cast<uint8_t>(cur[i] - prev[i]));
    s.average += abs_signed(static_cast<uint8_t>(cur[i] - (prev[i] >> 1)));
    s.paeth += abs_signed(static_cast<uint8_t>(cur[i] - prev[i]));
  }
  size_t i = 4;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i none = zero, sub = zero, up = zero, avg = zero, pae = zero;
  // Starting at 4 keeps the loads at i - 4 inside the row. With a stride of 40, two steps cover
  // bytes 4 to 35 and the scalar code below takes the last 4.
  for (; i + 16 <= stride; i += 16) {
    const __m128i x = load16(cur + i), a = load16(cur + i - 4), b = load16(prev + i),
                  c = load16(prev + i - 4);
    // _mm_sad_epu8 against zero adds each group of eight bytes into a 64-bit lane, so the totals
    // cannot overflow on long rows.
    none = _mm_add_epi64(none, _mm_sad_epu8(abs_signed16(x), zero));
    sub = _mm_add_epi64(sub, _mm_sad_epu8(abs_signed16(_mm_sub_epi8(x, a)), zero));
    up = _mm_add_epi64(up, _mm_sad_epu8(abs_signed16(_mm_sub_epi8(x, b)), zero));
    avg = _mm_add_epi64(avg, _mm_sad_epu8(abs_signed16(_mm_sub_epi8(x, average16(a, b))), zero));
    pae = _mm_add_epi64(pae, _mm_sad_epu8(abs_signed16(_mm_sub_epi8(x, paeth16(a, b, c))), zero));
  }
  s.none += horizontal_sum(none);
  s.sub += horizontal_sum(sub);
  s.up += horizontal_sum(up);
  s.average += horizontal_sum(avg);
  s.paeth += horizontal_sum(pae);
#endif
  add_sums_scalar(cur, prev, i, stride, s);
  return s;
}

// Predicts from the original pixels, not from filtered output, so no byte waits for the one before
// it and sixteen can be done at once.
void write_paeth(const uint8_t* cur, const uint8_t* prev, size_t stride, uint8_t* o) {
  for (size_t i = 0; i < 4; ++i) o[i] = static_cast<uint8_t>(cur[i] - prev[i]);
  size_t i = 4;
#if defined(__SSE2__)
  for (; i + 16 <= stride; i += 16) {
    const __m128i p = paeth16(load16(cur + i - 4), load16(prev + i), load16(prev + i - 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), _mm_sub_epi8(load16(cur + i), p));
  }
#endif
  for (; i < stride; ++i)
    o[i] = static_cast<uint8_t>(cur[i] - paeth(cur[i - 4], prev[i], prev[i - 4]));
}

// Picks the filter whose output has the smallest sum of magnitudes (as signed
// bytes) and writes the filter byte and the filtered row to `out`.
void filter_row(const uint8_t* cur, const uint8_t* prev, size_t stride, uint8_t* out) {
  constexpr size_t bpp = 4;
  const FilterSums s = filter_sums(cur, prev, stride);
  // Only a strictly smaller sum replaces the choice, so on a tie the earlier filter stays, with no
  // filter first of all.
  Filter best = kNone;
  uint64_t best_sum = s.none;
  const std::pair<Filter, uint64_t> others[] = {
      {kSub, s.sub}, {kUp, s.up}, {kAverage, s.average}, {kPaeth, s.paeth}};
  for (const auto& [f, sum] : others)
    if (sum < best_sum) best = f, best_sum = sum;

  out[0] = best;
  uint8_t* o = out + 1;
  switch (best) {
    case kNone:
      std::memcpy(o, cur, stride);
      break;
    case kSub:
      for (size_t i = 0; i < bpp; ++i) o[i] = cur[i];
      for (size_t i = bpp; i < stride; ++i) o[i] = static_cast<uint8_t>(cur[i] - cur[i - bpp]);
      break;
    case kUp:
      for (size_t i = 0; i < stride; ++i) o[i] = static_cast<uint8_t>(cur[i] - prev[i]);
      break;
    case kAverage:
      for (size_t i = 0; i < bpp; ++i) o[i] = static_cast<uint8_t>(cur[i] - (prev[i] >> 1));
      for (size_t i = bpp; i < stride; ++i)
        o[i] = static_cast<uint8_t>(cur[i] - ((cur[i - bpp] + prev[i]) >> 1));
      break;
    case kPaeth:
      write_paeth(cur, prev, stride, o);
      break;
  }
}

// Adler-32 as zlib defines it; the vector form sums sixteen bytes a step.
uLong adler32_update(uLong adler, const uint8_t* p, size_t n) {
  constexpr uint64_t kMod = 65521;
  constexpr size_t kChunk = 5552;  // the most bytes before the sums must be reduced
  // The low half, a, is the running sum of the bytes; the high half, b, sums the value of a after
  // each byte.
  uint64_t a = adler & 0xFFFF, b = (adler >> 16) & 0xFFFF;
  while (n > 0) {
    size_t chunk = std::min(n, kChunk);
    n -= chunk;
#if defined(__SSE2__)
    const size_t vectors = chunk / 16;
    if (vectors > 0) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i weights_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
      const __m128i weights_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
      // sums is the byte total of the steps so far and prefixes adds up that total as it stood
      // before each step. weighted counts each byte once for itself and once for each later byte
      // of its own sixteen, hence the weights 16 down to 1.
      __m128i sums = zero, prefixes = zero, weighted = zero;
      for (size_t k = 0; k < vectors; ++k, p += 16) {
        const __m128i x = load16(p);
        // Must come before sums is updated, because the bytes of this step are already covered by
        // weighted.
        prefixes = _mm_add_epi64(prefixes, sums);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(x, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), weights_lo));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), weights_hi));
      }
      alignas(16) uint32_t w[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(w), weighted);
      const uint64_t weighted_sum = uint64_t{w[0]} + w[1] + w[2] + w[3];
      // b needs the old a, so it is updated first. Two steps of bytes all equal to 1, from a = 1
      // and b = 0, give b = 32 * 1 + 16 * 16 + 272 = 560 and then a = 33, the same as adding byte
      // by byte.
      b += 16 * vectors * a + 16 * horizontal_sum(prefixes) + weighted_sum;
      a += horizontal_sum(sums);
      chunk -= vectors * 16;
    }
#endif
    // Takes the up to 15 bytes left over, or the entire chunk without SSE2.
    for (; chunk > 0; --chunk) {
      a += *p++;
      b += a;
    }
    a %= kMod;
    b %= kMod;
  }
  return static_cast<uLong>(b << 16 | a);
}

// Rows [first_row, end_row) and the results encode() needs to join the bands. raw_size counts
// filtered bytes, including the filter byte of each row.
struct Band {
  uint32_t first_row = 0;
  uint32_t end_row = 0;
  size_t size = 0;  // bytes of deflate blocks in the workspace's output
  uLong adler = 1;
  size_t raw_size = 0;
};

// Runs for several bands at once: the image is only read, while the band and the workspace belong
// to this call alone.
void compress_band(const RgbaImage& image, Band& band, PngWorkspace& ws) {
  const size_t stride = size_t{image.width} * 4;
  const size_t row_size = stride + 1;
  // At a width of 1920 a row takes 7681 bytes, so a block holds 34 rows. A row longer than a block
  // still gets a block to itself.
  const size_t rows_per_block = std::max<size_t>(1, kBlockBytes / row_size);
  ws.filtered.grow(rows_per_block * row_size, 0);
  ws.tokens.grow(rows_per_block * row_size * sizeof(Token), 0);
  // grow() leaves new memory uninitialised, so the row is cleared whenever it is replaced by a
  // larger one.
  if (ws.zero_row.size() < stride) {
    ws.zero_row.grow(stride, 0);
    std::memset(ws.zero_row.data(), 0, stride);
  }
  auto* tokens = reinterpret_cast<Token*>(ws.tokens.data());
  BitWriter w(ws.out);
  band.adler = adler32(0, nullptr, 0);
  for (uint32_t row = band.first_row; row < band.end_row;) {
    const size_t rows = std::min<size_t>(rows_per_block, band.end_row - row);
    for (size_t k = 0; k < rows; ++k, ++row) {
      const uint8_t* cur = image.pixels.data() + row * stride;
      // Row 0 is filtered against zeros, as PNG defines. The first row of a later band uses the
      // last row of the band before, read from the image, so bands need not wait for each other.
      const uint8_t* prev = row == 0 ? ws.zero_row.data() : cur - stride;
      filter_row(cur, prev, stride, ws.filtered.data() + k * row_size);
    }
    const size_t size = rows * row_size;
    band.adler = adler32_update(band.adler, ws.filtered.data(), size);
    band.raw_size += size;
    // Fresh counts for each block, since tokenize() only adds to them.
    std::array<uint32_t, kLitLenSymbols> freq{};
    const size_t count = tokenize(ws.filtered.data(), size, tokens, freq.data());
    write_block(w, tokens, count, freq.data());
  }
  // An empty stored block brings the band to a byte boundary.
  w.reserve(16);
  // Three zero bits mean a stored block that is not final; its length field must start on a byte
  // boundary, hence the align().
  w.put(0, 3);
  w.align();
  // The length 0 followed by its complement, low byte first.
  const uint8_t stored[] = {0x00, 0x00, 0xFF, 0xFF};
  for (uint8_t b : stored) w.put(b, 8);
  w.align();
  band.size = w.size();
}

// PNG fields and the closing Adler-32 are big endian, unlike the words BitWriter stores.
void put_u32_be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Appends the zlib stream to the PNG as IDAT chunks, filling in each chunk's
// length and CRC.
class IdatWriter {
 public:
  // The buffer must already have room for the data and 12 bytes per chunk, as nothing here grows
  // it.
  explicit IdatWriter(ByteBuffer& png) : png_(png) {}
  void write(const uint8_t* data, size_t size) {
    while (size > 0) {
      if (open_ == 0 || filled_ == kMaxIdatBytes) start_chunk();
      const size_t n = std::min(size, kMaxIdatBytes - filled_);
      std::memcpy(png_.data() + pos_, data, n);
      pos_ += n;
      filled_ += n;
      data += n;
      size -= n;
    }
  }
  size_t finish() {
    close_chunk();
    return pos_;
  }
  // Must be called before the first write(), with a position above 0, because open_ == 0 means
  // that no chunk is open.
  void start_at(size_t pos) { pos_ = pos; }

 private:
  void start_chunk() {
    close_chunk();
    // The length is not known yet, so its four bytes are skipped and close_chunk() fills them in.
    open_ = pos_;
    std::memcpy(png_.data() + pos_ + 4, "IDAT", 4);
    pos_ += 8;
    filled_ = 0;
  }
  void close_chunk() {
    if (open_ == 0) return;
    put_u32_be(png_.data() + open_, static_cast<uint32_t>(filled_));
    // The CRC covers the type and the data but not the length, so it starts 4 bytes into the chunk
    // and spans filled_ + 4.
    const uLong crc = crc32_z(0, png_.data() + open_ + 4, filled_ + 4);
    put_u32_be(png_.data() + pos_, static_cast<uint32_t>(crc));
    pos_ += 4;
    open_ = 0;
  }
  ByteBuffer& png_;
  size_t pos_ = 0;
  size_t open_ = 0;
  size_t filled_ = 0;
};

}  // namespace

// Never shrinks. Only the first keep bytes are carried over, and keep must not exceed the old
// size. Growing invalidates pointers taken from data().
void ByteBuffer::grow(size_t size, size_t keep) {
  if (size <= size_) return;
  auto bigger = std::make_unique_for_overwrite<uint8_t[]>(size);
  if (keep > 0) std::memcpy(bigger.get(), data_.get(), keep);
  data_ = std::move(bigger);
  size_ = size;
}

PngEncoder::PngEncoder(PngOptions options) : options_(options) {}
PngEncoder::~PngEncoder() = default;
PngEncoder::PngEncoder(PngEncoder&&) noexcept = default;
PngEncoder& PngEncoder::operator=(PngEncoder&&) noexcept = default;

// Created on first use and then kept. The caller of run() works too, so one thread fewer than the
// CPU count is started; with a count of 1 the pool has no threads of its own.
WorkerPool& PngEncoder::workers() {
  if (!workers_) {
    const unsigned cpus = options_.threads > 0 ? options_.threads : available_cpus();
    workers_ = std::make_unique<WorkerPool>(cpus - 1);
  }
  return *workers_;
}

std::expected<std::span<const uint8_t>, std::string> PngEncoder::encode(const RgbaImage& image) {
  constexpr uint32_t kMaxDimension = std::numeric_limits<int32_t>::max();
  if (image.width == 0 || image.height == 0) return std::unexpected("image has no pixels");
  if (image.width > kMaxDimension || image.height > kMaxDimension)
    return std::unexpected("image is too large");
  const size_t stride = size_t{image.width} * 4;
  // Dividing avoids a product that could overflow, and the remainder catches an incomplete last
  // row.
  if (image.pixels.size() / stride != image.height || image.pixels.size() % stride != 0)
    return std::unexpected("pixel data does not match the image size");

  const size_t raw = (stride + 1) * image.height;
  const unsigned cpus = options_.threads > 0 ? options_.threads : available_cpus();
  // A 100 by 100 image has 40100 filtered bytes and stays one band; 1920 by 1080 has 8295480 and
  // gets 31, if there are that many CPUs.
  const auto bands_wanted = static_cast<unsigned>(std::clamp<size_t>(raw / kMinBandBytes, 1, cpus));
  const unsigned band_count = std::min(bands_wanted, image.height);
  std::vector<Band> bands(band_count);
  for (unsigned i = 0; i < band_count; ++i) {
    // One band's end is computed like the next one's start, so no row is lost or doubled: 10 rows
    // in 3 bands split at 3 and 6. The product needs 64 bits.
    bands[i].first_row = static_cast<uint32_t>(uint64_t{image.height} * i / band_count);
    bands[i].end_row = static_cast<uint32_t>(uint64_t{image.height} * (i + 1) / band_count);
  }
  while (workspaces_.size() < band_count) workspaces_.push_back(std::make_unique<PngWorkspace>());
  // run() returns after the last band is done, so the captured references stay valid and the
  // results can be read without a lock.
  workers().run(band_count, [&](unsigned i) { compress_band(image, bands[i], *workspaces_[i]); });

  // zlib stream: header (fastest level), the bands, a final empty fixed block,
  // and the Adler-32 of all filtered bytes.
  size_t deflate_size = 0;
  uLong adler = adler32(0, nullptr, 0);
  for (const Band& b : bands) {
    deflate_size += b.size;
    // Joins the checksums in row order; the length of the appended band is needed to shift the
    // earlier sums.
    adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.raw_size));
  }
  const size_t zlib_size = 2 + deflate_size + 2 + 4;
  const size_t idat_chunks = (zlib_size + kMaxIdatBytes - 1) / kMaxIdatBytes;
  // The signature, the IHDR chunk, the zlib data with 12 bytes of framing per IDAT chunk, and
  // IEND. The writes below are unchecked and p must stay valid, so nothing may grow png_ after
  // this.
  png_.grow(8 + 25 + zlib_size + 12 * idat_chunks + 12, 0);
  uint8_t* p = png_.data();
  const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::memcpy(p, signature, 8);
  put_u32_be(p + 8, 13);
  std::memcpy(p + 12, "IHDR", 4);
  put_u32_be(p + 16, image.width);
  put_u32_be(p + 20, image.height);
  const uint8_t ihdr_rest[] = {8, 6, 0, 0, 0};  // depth 8, RGBA, deflate, filtering, no interlace
  std::memcpy(p + 24, ihdr_rest, 5);
  // Covers the 4 type bytes and the 13 data bytes.
  put_u32_be(p + 29, static_cast<uint32_t>(crc32_z(0, p + 12, 17)));

  IdatWriter idat(png_);
  idat.start_at(33);
  const uint8_t zlib_header[] = {0x78, 0x01};
  idat.write(zlib_header, 2);
  for (unsigned i = 0; i < band_count; ++i) idat.write(workspaces_[i]->out.data(), bands[i].size);
  uint8_t tail[6] = {0x03, 0x00};
  put_u32_be(tail + 2, static_cast<uint32_t>(adler));
  idat.write(tail, 6);
  size_t pos = idat.finish();
  put_u32_be(p + pos, 0);
  std::memcpy(p + pos + 4, "IEND", 4);
  put_u32_be(p + pos + 8, static_cast<uint32_t>(crc32_z(0, p + pos + 4, 4)));
  pos += 12;
  return std::span<const uint8_t>(p, pos);
}

std::unique_ptr<PngEncoder> PngEncoderPool::take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto encoder = std::move(idle_.back());
      idle_.pop_back();
      return encoder;
    }
  }
  // Made outside the lock, so other callers need not wait; the number of encoders in use is not
  // limited.
  return std::make_unique<PngEncoder>();
}

void PngEncoderPool::give_back(std::unique_ptr<PngEncoder> encoder) {
  // Two idle encoders serve the usual pair of a capture and a crop; more would
  // only hold memory.
  constexpr size_t kKeep = 2;
  std::lock_guard lock(mutex_);
  // A surplus encoder is destroyed with the parameter, after the lock is released.
  if (idle_.size() < kKeep) idle_.push_back(std::move(encoder));
}

std::expected<std::vector<uint8_t>, std::string> encode_png(const RgbaImage& image,
                                                            PngOptions options) {
  PngEncoder encoder(options);
  auto png = encoder.encode(image);
  if (!png) return std::unexpected(png.error());
  // The span points into the local encoder, so the bytes must be copied before it goes away.
  return std::vector<uint8_t>(png->begin(), png->end());
}

}  // namespace qv
