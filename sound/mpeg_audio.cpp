/*
 * Decodes layer II style compressed audio frames from a fixed byte buffer into interleaved 16-bit
 * samples. decode_frame searches for a 12-bit sync and an accepted frame type. It then runs the
 * header, bit allocation, scale-factor selection and scale-factor readers, which fill member
 * tables. synthesize_frame and read_granule use those tables to dequantise sample triplets and
 * pass each row of 32 sub-bands through synthesize_row. Every bounded read goes through bits(),
 * and decode_frame catches its limit_hit exception to report failure. The synthesis history
 * persists between calls, so each frame's output depends on the frames decoded before it; clear()
 * restarts it, and save_state and load_state copy all member state as one block.
 */
#include "sound/mpeg_audio.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "machine/state_walk.h"

// The state walk copies integer and double arrays as raw bytes, so the block's byte order is the
// host's; this assertion limits builds to little-endian hosts.
static_assert(std::endian::native == std::endian::little, "the state block is stored in host order");

namespace {

// Indexed by sampling_index. Two header bits give 0–3, and type 2 frames add 4, so type 2 with
// bits 01 selects index 5, which is 24000 Hz. Indices 3 and 7 hold 0, which decode_frame passes on
// as the rate unchanged.
const int32_t rate_table[8] = {44100, 48000, 32000, 0, 22050, 24000, 16000, 0};

// Quantisation classes of layer II: levels, bits per value, bits of a grouped
// code (0 when each value has its own code), and the dequantisation constants.
struct quant_class {
  // Count of distinct quantised values; every decoded value v stays below it.
  int32_t levels;
  // Width of one ungrouped value; it also sets half = 2^(bits−1), which read_triplet uses to
  // centre values.
  int bits;
  // Three 3-level values have 27 combinations and fit a 5-bit code; 5 levels give 125 in 7 bits,
  // and 9 levels give 729 in 10 bits.
  int group_bits;
  // In each row c equals 2^bits / levels, for example 4/3 for 3 levels and 16/15 for 15 levels.
  double c;
  // Added after centring and before multiplying by c; see read_triplet.
  double d;
};

// clang-format off
const quant_class quant_classes[17] = {
    {3, 2, 5, 1.33333333333, 0.50000000000},
    {5, 3, 7, 1.60000000000, 0.50000000000},
    {7, 3, 0, 1.14285714286, 0.25000000000},
    {9, 4, 10, 1.77777777777, 0.50000000000},
    {15, 4, 0, 1.06666666666, 0.12500000000},
    {31, 5, 0, 1.03225806452, 0.06250000000},
    {63, 6, 0, 1.01587301587, 0.03125000000},
    {127, 7, 0, 1.00787401575, 0.01562500000},
    {255, 8, 0, 1.00392156863, 0.00781250000},
    {511, 9, 0, 1.00195694716, 0.00390625000},
    {1023, 10, 0, 1.00097751711, 0.00195312500},
    {2047, 11, 0, 1.00048851979, 0.00097656250},
    {4095, 12, 0, 1.00024420024, 0.00048828125},
    {8191, 13, 0, 1.00012208522, 0.00024414063},
    {16383, 14, 0, 1.00006103888, 0.00012207031},
    {32767, 15, 0, 1.00003051851, 0.00006103516},
    {65535, 16, 0, 1.00001525902, 0.00003051758},
};
// clang-format on

// One row of an allocation table: allocation bits and, per allocation value,
// the class number (index into quant_classes plus one; 0 = not allocated).
struct alloc_row {
  // A width of 4, 3 or 2 bits can only index the first 16, 8 or 4 entries of cls, so the value
  // read never leaves the row.
  int nbal;
  // Entries past 2^nbal stay zero and are never selected.
  uint8_t cls[16];
};

// Class numbers by level count, to keep the rows below readable.
// clang-format off
enum : uint8_t { q3 = 1, q5, q7, q9, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q16383, q32767, q65535 };

// Rows of tables 0 and 1, used for sub-bands 0–2, 3–10, 11–22, and 23 up to the limit,
// respectively.
const alloc_row row_a_low = {4, {0, q3, q7, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q16383, q32767, q65535}};
const alloc_row row_a_mid = {4, {0, q3, q5, q7, q9, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q65535}};
const alloc_row row_a_high = {3, {0, q3, q5, q7, q9, q15, q31, q65535}};
const alloc_row row_a_top = {2, {0, q3, q5, q65535}};
// Rows of tables 2 and 3: sub-bands 0–1 use the low row, the rest the high row.
const alloc_row row_c_low = {4, {0, q3, q5, q9, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q16383, q32767}};
const alloc_row row_c_high = {3, {0, q3, q5, q9, q15, q31, q63, q127}};
// Rows of tables 4 to 7: sub-bands 0–3, 4–10, and 11 upward.
const alloc_row row_lsf_low = {4, {0, q3, q5, q7, q9, q15, q31, q63, q127, q255, q511, q1023, q2047, q4095, q8191, q16383}};
const alloc_row row_lsf_mid = {3, {0, q3, q5, q9, q15, q31, q63, q127}};
const alloc_row row_lsf_high = {2, {0, q3, q5, q9}};
// clang-format on

const int32_t sblimit_table[8] = {27, 30, 8, 12, 30, 0, 0, 0};

// The row of sub-band sb in allocation table t (sb below the table's limit).
const alloc_row &alloc_row_for(int t, int sb) {
  // t is the 3-bit alloc_table from the header, so every value 0–7 lands in a case. The sub-band
  // limits come from sblimit_table (27, 30, 8, 12 and 30, then 0 for tables 5–7, which therefore
  // read no sub-bands).
  switch (t) {
    case 0:
    case 1: return sb < 3 ? row_a_low : sb < 11 ? row_a_mid : sb < 23 ? row_a_high : row_a_top;
    case 2:
    case 3: return sb < 2 ? row_c_low : row_c_high;
    default: return sb < 4 ? row_lsf_low : sb < 11 ? row_lsf_mid : row_lsf_high;
  }
}

// Holds scale-factor values for the 6-bit index from the stream: v[i] = 2^(1 − i/3). Index 0 gives
// 2.0, index 3 gives 1.0, and each further step of 3 halves the value. Index 63 gives 0.0 and
// silences the sub-band.
struct scale_table {
  double v[64];
  scale_table() {
    for (int i = 0; i < 63; i++) v[i] = std::exp2(1.0 - i / 3.0);
    v[63] = 0.0;
  }
};
// Built once during static initialisation, before any decoding.
const scale_table scale_factors;

// The synthesis window D[0..511]. Entries 16 + 64t multiply a term that is
// always zero; they are kept for the table's antisymmetry around 256.
// clang-format off
const double synth_window[512] = {
    0.000000000, -0.000015259, -0.000015259, -0.000015259, -0.000015259, -0.000015259, -0.000015259, -0.000030518,
    -0.000030518, -0.000030518, -0.000030518, -0.000045776, -0.000045776, -0.000061035, -0.000061035, -0.000076294,
    -0.000076294, -0.000091553, -0.000106812, -0.000106812, -0.000122070, -0.000137329, -0.000152588, -0.000167847,
    -0.000198364, -0.000213623, -0.000244141, -0.000259399, -0.000289917, -0.000320435, -0.000366211, -0.000396729,
    -0.000442505, -0.000473022, -0.000534058, -0.000579834, -0.000625610, -0.000686646, -0.000747681, -0.000808716,
    -0.000885010, -0.000961304, -0.001037598, -0.001113892, -0.001205444, -0.001296997, -0.001388550, -0.001480103,
    -0.001586914, -0.001693726, -0.001785278, -0.001907349, -0.002014160, -0.002120972, -0.002243042, -0.002349854,
    -0.002456665, -0.002578735, -0.002685547, -0.002792358, -0.002899170, -0.002990723, -0.003082275, -0.003173828,
    0.003250122, 0.003326416, 0.003387451, 0.003433228, 0.003463745, 0.003479004, 0.003479004, 0.003463745,
    0.003417969, 0.003372192, 0.003280640, 0.003173828, 0.003051758, 0.002883911, 0.002700806, 0.002487183,
    0.002227783, 0.001937866, 0.001617432, 0.001266479, 0.000869751, 0.000442505, -0.000030518, -0.000549316,
    -0.001098633, -0.001693726, -0.002334595, -0.003005981, -0.003723145, -0.004486084, -0.005294800, -0.006118774,
    -0.007003784, -0.007919312, -0.008865356, -0.009841919, -0.010848999, -0.011886597, -0.012939453, -0.014022827,
    -0.015121460, -0.016235352, -0.017349243, -0.018463135, -0.019577026, -0.020690918, -0.021789551, -0.022857666,
    -0.023910522, -0.024932861, -0.025909424, -0.026840210, -0.027725220, -0.028533936, -0.029281616, -0.029937744,
    -0.030532837, -0.031005859, -0.031387329, -0.031661987, -0.031814575, -0.031845093, -0.031738281, -0.031478882,
    0.031082153, 0.030517578, 0.029785156, 0.028884888, 0.027801514, 0.026535034, 0.025085449, 0.023422241,
    0.021575928, 0.019531250, 0.017257690, 0.014801025, 0.012115479, 0.009231567, 0.006134033, 0.002822876,
    -0.000686646, -0.004394531, -0.008316040, -0.012420654, -0.016708374, -0.021179199, -0.025817871, -0.030609131,
    -0.035552979, -0.040634155, -0.045837402, -0.051132202, -0.056533813, -0.061996460, -0.067520142, -0.073059082,
    -0.078628540, -0.084182739, -0.089706421, -0.095169067, -0.100540161, -0.105819702, -0.110946655, -0.115921021,
    -0.120697021, -0.125259399, -0.129562378, -0.133590698, -0.137298584, -0.140670776, -0.143676758, -0.146255493,
    -0.148422241, -0.150115967, -0.151306152, -0.151962280, -0.152069092, -0.151596069, -0.150497437, -0.148773193,
    -0.146362305, -0.143264771, -0.139450073, -0.134887695, -0.129577637, -0.123474121, -0.116577148, -0.108856201,
    0.100311279, 0.090927124, 0.080688477, 0.069595337, 0.057617188, 0.044784546, 0.031082153, 0.016510010,
    0.001068115, -0.015228271, -0.032379150, -0.050354004, -0.069168091, -0.088775635, -0.109161377, -0.130310059,
    -0.152206421, -0.174789429, -0.198059082, -0.221984863, -0.246505737, -0.271591187, -0.297210693, -0.323318481,
    -0.349868774, -0.376800537, -0.404083252, -0.431655884, -0.459472656, -0.487472534, -0.515609741, -0.543823242,
    -0.572036743, -0.600219727, -0.628295898, -0.656219482, -0.683914185, -0.711318970, -0.738372803, -0.765029907,
    -0.791213989, -0.816864014, -0.841949463, -0.866363525, -0.890090942, -0.913055420, -0.935195923, -0.956481934,
    -0.976852417, -0.996246338, -1.014617920, -1.031936646, -1.048156738, -1.063217163, -1.077117920, -1.089782715,
    -1.101211548, -1.111373901, -1.120223999, -1.127746582, -1.133926392, -1.138763428, -1.142211914, -1.144287109,
    1.144989014, 1.144287109, 1.142211914, 1.138763428, 1.133926392, 1.127746582, 1.120223999, 1.111373901,
    1.101211548, 1.089782715, 1.077117920, 1.063217163, 1.048156738, 1.031936646, 1.014617920, 0.996246338,
    0.976852417, 0.956481934, 0.935195923, 0.913055420, 0.890090942, 0.866363525, 0.841949463, 0.816864014,
    0.791213989, 0.765029907, 0.738372803, 0.711318970, 0.683914185, 0.656219482, 0.628295898, 0.600219727,
    0.572036743, 0.543823242, 0.515609741, 0.487472534, 0.459472656, 0.431655884, 0.404083252, 0.376800537,
    0.349868774, 0.323318481, 0.297210693, 0.271591187, 0.246505737, 0.221984863, 0.198059082, 0.174789429,
    0.152206421, 0.130310059, 0.109161377, 0.088775635, 0.069168091, 0.050354004, 0.032379150, 0.015228271,
    -0.001068115, -0.016510010, -0.031082153, -0.044784546, -0.057617188, -0.069595337, -0.080688477, -0.090927124,
    0.100311279, 0.108856201, 0.116577148, 0.123474121, 0.129577637, 0.134887695, 0.139450073, 0.143264771,
    0.146362305, 0.148773193, 0.150497437, 0.151596069, 0.152069092, 0.151962280, 0.151306152, 0.150115967,
    0.148422241, 0.146255493, 0.143676758, 0.140670776, 0.137298584, 0.133590698, 0.129562378, 0.125259399,
    0.120697021, 0.115921021, 0.110946655, 0.105819702, 0.100540161, 0.095169067, 0.089706421, 0.084182739,
    0.078628540, 0.073059082, 0.067520142, 0.061996460, 0.056533813, 0.051132202, 0.045837402, 0.040634155,
    0.035552979, 0.030609131, 0.025817871, 0.021179199, 0.016708374, 0.012420654, 0.008316040, 0.004394531,
    0.000686646, -0.002822876, -0.006134033, -0.009231567, -0.012115479, -0.014801025, -0.017257690, -0.019531250,
    -0.021575928, -0.023422241, -0.025085449, -0.026535034, -0.027801514, -0.028884888, -0.029785156, -0.030517578,
    0.031082153, 0.031478882, 0.031738281, 0.031845093, 0.031814575, 0.031661987, 0.031387329, 0.031005859,
    0.030532837, 0.029937744, 0.029281616, 0.028533936, 0.027725220, 0.026840210, 0.025909424, 0.024932861,
    0.023910522, 0.022857666, 0.021789551, 0.020690918, 0.019577026, 0.018463135, 0.017349243, 0.016235352,
    0.015121460, 0.014022827, 0.012939453, 0.011886597, 0.010848999, 0.009841919, 0.008865356, 0.007919312,
    0.007003784, 0.006118774, 0.005294800, 0.004486084, 0.003723145, 0.003005981, 0.002334595, 0.001693726,
    0.001098633, 0.000549316, 0.000030518, -0.000442505, -0.000869751, -0.001266479, -0.001617432, -0.001937866,
    -0.002227783, -0.002487183, -0.002700806, -0.002883911, -0.003051758, -0.003173828, -0.003280640, -0.003372192,
    -0.003417969, -0.003463745, -0.003479004, -0.003479004, -0.003463745, -0.003433228, -0.003387451, -0.003326416,
    0.003250122, 0.003173828, 0.003082275, 0.002990723, 0.002899170, 0.002792358, 0.002685547, 0.002578735,
    0.002456665, 0.002349854, 0.002243042, 0.002120972, 0.002014160, 0.001907349, 0.001785278, 0.001693726,
    0.001586914, 0.001480103, 0.001388550, 0.001296997, 0.001205444, 0.001113892, 0.001037598, 0.000961304,
    0.000885010, 0.000808716, 0.000747681, 0.000686646, 0.000625610, 0.000579834, 0.000534058, 0.000473022,
    0.000442505, 0.000396729, 0.000366211, 0.000320435, 0.000289917, 0.000259399, 0.000244141, 0.000213623,
    0.000198364, 0.000167847, 0.000152588, 0.000137329, 0.000122070, 0.000106812, 0.000106812, 0.000091553,
    0.000076294, 0.000076294, 0.000061035, 0.000061035, 0.000045776, 0.000045776, 0.000030518, 0.000030518,
    0.000030518, 0.000030518, 0.000015259, 0.000015259, 0.000015259, 0.000015259, 0.000015259, 0.000015259,
};
// clang-format on

}  // namespace

// Takes each byte from its most significant bit down, and the first bit read ends up most
// significant. Example: bit_pos 6 with n 4 takes the low 2 bits of byte 0, then the top 2 bits of
// byte 1, leaving bit_pos at 10. No bounds check is made here; bits() and decode_frame test
// against the limit first.
uint32_t mpeg_audio::read_bits_msb_first(const uint8_t *data, int32_t &bit_pos, int n) {
  uint32_t v = 0;
  int32_t p = bit_pos;
  // A byte at a time: only the bytes holding the requested bits are touched.
  while (n > 0) {
    // avail is the number of bits left in the current byte; take is capped by it so each pass
    // stays within one byte.
    int avail = 8 - (p & 7);
    int take = n < avail ? n : avail;
    uint32_t byte = data[p >> 3];
    v = (v << take) | ((byte >> (avail - take)) & ((1u << take) - 1));
    p += take;
    n -= take;
  }
  bit_pos = p;
  return v;
}

// Same contract as read_bits_msb_first, but within each byte bit 0 is read first. Bits still
// accumulate with the first one most significant, so reading 2 bits of a byte 0x01 from position 0
// gives 2.
uint32_t mpeg_audio::read_bits_lsb_first(const uint8_t *data, int32_t &bit_pos, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++, bit_pos++) v = (v << 1) | ((data[bit_pos >> 3] >> (bit_pos & 7)) & 1);
  return v;
}

// An alignment of 0 disables rounding of the end position. Otherwise align_mask = alignment − 1,
// which rounds up to a multiple only when alignment is a power of two.
mpeg_audio::mpeg_audio(const uint8_t *data_, int32_t accepted_types_, int lsb_first, int32_t alignment)
    : data(data_), accepted_types(accepted_types_), align_mask(alignment ? alignment - 1 : 0) {
  // Chosen once; every read, the sync search included, goes through this pointer.
  read_bits = lsb_first ? read_bits_lsb_first : read_bits_msb_first;
  // cos_matrix[i][k] = cos(i(2k+1)π/64), the 32×32 matrix that synthesize_row applies to each row
  // of sub-band samples.
  for (int i = 0; i < 32; i++)
    for (int k = 0; k < 32; k++)
      cos_matrix[i][k] = std::cos(static_cast<double>(i * (2 * k + 1)) * std::numbers::pi * (1.0 / 64));
  // Starts with an empty synthesis history, so the first frame's output does not depend on
  // leftover values.
  clear();
}

// Resets only the synthesis history and its positions; header and allocation fields are read anew
// for each frame.
void mpeg_audio::clear() {
  std::memset(history, 0, sizeof history);
  // The position counts down from 512 in steps of 32; see synthesize_row.
  history_pos[0] = history_pos[1] = 512;
}

// The bounded reader throws limit_hit when fewer than n bits lie before bit_limit. decode_frame
// turns that into a false result, so a frame cut off by the limit is not reported as decoded.
uint32_t mpeg_audio::bits(int n) {
  if (bit_limit - bit_pos < n) throw limit_hit{};
  return read_bits(data, bit_pos, n);
}

// On success it returns true and moves bit_position past the frame, rounded up to the alignment.
// On false, bit_position, rate and channels are untouched, but output and sample_count may already
// hold part of a frame.
bool mpeg_audio::decode_frame(int32_t &bit_position, int32_t limit, int16_t *output, int &sample_count, int &rate,
                              int &channels) {
  // Signed and widened: a phrase offset may lie far beyond the data, and a
  // position from a damaged state may even be negative.
  if (bit_position < 0 || static_cast<int64_t>(limit) - bit_position < 16) return false;
  bit_pos = bit_position;
  bit_limit = limit;
  // This read is unchecked; the test above leaves at least 16 bits before the limit.
  uint32_t sync = read_bits(data, bit_pos, 12);
  int type;
  for (;;) {
    while (sync != 0xFFF && bit_pos < bit_limit) sync = ((sync << 1) | read_bits(data, bit_pos, 1)) & 0xFFF;
    // This also ends the search when the limit was reached without a sync. Four bits are required
    // here even though three are read.
    if (bit_limit - bit_pos < 4) return false;
    type = static_cast<int>(read_bits(data, bit_pos, 3));
    // Only types 6 and 2 are accepted, and only when accepted_types has the amm_frames flag.
    // Without that flag, every candidate sync is rejected and the search runs to the limit.
    if ((type == 6 || type == 2) && (accepted_types & amm_frames)) break;
    // Not a frame: resume one bit after the start of this sync.
    bit_pos -= 3;
    // Shifting in the first type bit moves the window on by one. If that bit is 1, the window
    // still holds twelve set bits, and the next type is read at once.
    sync = ((sync << 1) | read_bits(data, bit_pos, 1)) & 0xFFF;
  }
  try {
    // Reset before reading, so a frame with row_count 0 reports no samples.
    sample_count = 0;
    read_header_amm(type);
    read_allocation_and_scales();
    // With row_count 0, the header, allocation and scales are still read, and the frame still
    // returns true.
    if (row_count != 0) synthesize_frame(output, sample_count);
  } catch (const limit_hit &) {
    return false;
  }
  if (align_mask != 0) {
    // Widened so that any mask keeps the position in range.
    int64_t m = align_mask;
    // Example: mask 7 (alignment 8) turns position 1003 into 1008.
    int64_t aligned = (static_cast<int64_t>(bit_pos) + m) & ~m;
    bit_pos = aligned > INT32_MAX ? INT32_MAX : static_cast<int32_t>(aligned);
  }
  bit_position = bit_pos;
  // sampling_index is always 0–7, so the table lookup stays in range.
  rate = rate_table[sampling_index];
  channels = channel_count;
  return true;
}

// Reads the header fields that follow the 3-bit type; the single bits at the start and end are
// read and discarded.
void mpeg_audio::read_header_amm(int type) {
  bits(1);
  int32_t rows_high = static_cast<int32_t>(bits(4));
  sampling_index = static_cast<int32_t>(bits(2)) + (type == 2 ? 4 : 0);
  int32_t rows_low = static_cast<int32_t>(bits(2));
  // Counts rows of 32 samples per channel: rows_high 2 and rows_low 1 give 7 rows, which is 224
  // samples. The value can reach 48, but synthesize_frame stops after 36 rows.
  row_count = rows_high * 3 + rows_low;
  int mode = static_cast<int>(bits(2));
  int extension = static_cast<int>(bits(2));
  alloc_table = static_cast<int32_t>(bits(3));
  bits(1);
  // Mode 3 is one channel; every other mode gives two.
  channel_count = mode == 3 ? 1 : 2;
  sblimit = sblimit_table[alloc_table];
  // Sub-bands from bound up to sblimit carry one allocation and one set of sample values for both
  // channels.
  bound = sblimit;
  // Only mode 1 lowers the bound: extension 0–3 gives 4, 8, 12 or 16, kept only when below
  // sblimit. With table 2 (limit 8), any extension of 1 or more leaves bound at 8.
  if (mode == 1 && 4 * (extension + 1) < sblimit) bound = 4 * (extension + 1);
}

void mpeg_audio::read_bit_allocation() {
  // Clearing first leaves class 0 for sub-bands at or above sblimit and for channel 1 of a mono
  // frame; the later stages test these entries for both channels.
  std::memset(alloc_class, 0, sizeof alloc_class);
  for (int sb = 0; sb < sblimit; sb++) {
    const alloc_row &row = alloc_row_for(alloc_table, sb);
    if (sb < bound) {
      // Below the bound each channel has its own code, read interleaved per sub-band: channel 0,
      // then channel 1.
      for (int ch = 0; ch < channel_count; ch++) alloc_class[ch][sb] = row.cls[bits(row.nbal)];
    } else {
      // Above the bound, one code serves both channels.
      int32_t cls = row.cls[bits(row.nbal)];
      alloc_class[0][sb] = alloc_class[1][sb] = cls;
    }
  }
}

void mpeg_audio::read_allocation_and_scales() {
  read_bit_allocation();
  std::memset(scfsi, 0, sizeof scfsi);
  // All selection codes of the frame precede every scale factor in the stream, so this pass must
  // finish before read_scale_factors. Each allocated (sub-band, channel) pair has a 2-bit code;
  // unallocated pairs have none.
  for (int sb = 0; sb < sblimit; sb++)
    for (int ch = 0; ch < channel_count; ch++)
      if (alloc_class[ch][sb] != 0) scfsi[ch][sb] = static_cast<int32_t>(bits(2));
  read_scale_factors();
}

// Fills scale_index[ch][part][sb] with 6-bit indices for the frame's three parts; unallocated
// pairs keep 0.
void mpeg_audio::read_scale_factors() {
  std::memset(scale_index, 0, sizeof scale_index);
  for (int sb = 0; sb < sblimit; sb++)
    for (int ch = 0; ch < channel_count; ch++) {
      if (alloc_class[ch][sb] == 0) continue;
      int32_t(&s)[3][32] = scale_index[ch];
      // The selection code decides how many indices are sent and which parts share them. Code 0
      // sends three; code 1 shares the first between parts 0 and 1; code 2 sends one for all
      // parts; code 3 gives part 0 its own and parts 1 and 2 a shared one.
      switch (scfsi[ch][sb]) {
        case 0:
          s[0][sb] = static_cast<int32_t>(bits(6));
          s[1][sb] = static_cast<int32_t>(bits(6));
          s[2][sb] = static_cast<int32_t>(bits(6));
          break;
        case 1:
          s[0][sb] = s[1][sb] = static_cast<int32_t>(bits(6));
          s[2][sb] = static_cast<int32_t>(bits(6));
          break;
        case 2: s[0][sb] = s[1][sb] = s[2][sb] = static_cast<int32_t>(bits(6)); break;
        default:
          s[0][sb] = static_cast<int32_t>(bits(6));
          s[1][sb] = s[2][sb] = static_cast<int32_t>(bits(6));
          break;
      }
    }
}

// Turns indices into factors once per frame, then reads granules and synthesises rows until
// row_count rows are out. Each of the 3 parts has 4 granules of 3 rows, so part p covers rows 12p
// to 12p+11 with that part's scale factors.
void mpeg_audio::synthesize_frame(int16_t *output, int &sample_count) {
  sample_count = 0;
  for (int ch = 0; ch < 2; ch++)
    for (int part = 0; part < 3; part++)
      for (int sb = 0; sb < 32; sb++)
        scale_factor[ch][part][sb] =
            sb < sblimit && alloc_class[ch][sb] != 0 ? scale_factors.v[scale_index[ch][part][sb] & 63] : 0.0;
  int rows = 0;
  for (int part = 0; part < 3; part++)
    for (int granule = 0; granule < 4; granule++) {
      // The whole granule of three rows is read before any of its rows is synthesised. So with
      // row_count 1, the stream position still ends after the first granule's bits.
      read_granule(part);
      for (int r = 0; r < 3; r++) {
        for (int ch = 0; ch < channel_count; ch++) {
          for (int sb = 0; sb < 32; sb++) synth_row[ch][sb] = samples[ch][r][sb];
          // Writes this channel's 32 output samples for output row rows, interleaved with the
          // other channel.
          synthesize_row(ch, output, rows);
        }
        sample_count += 32;
        // Can stop in the middle of a granule. If row_count exceeds 36, the loops end after 36
        // rows.
        if (++rows == row_count) return;
      }
    }
}

// For each sub-band, the stream has one triplet per channel below the bound and one shared triplet
// above it. Each triplet gives that sub-band in three consecutive rows.
void mpeg_audio::read_granule(int part) {
  double t[3];
  for (int sb = 0; sb < bound; sb++)
    for (int ch = 0; ch < channel_count; ch++) {
      read_triplet(alloc_class[ch][sb], t);
      for (int i = 0; i < 3; i++) samples[ch][i][sb] = t[i] * scale_factor[ch][part][sb];
    }
  for (int sb = bound; sb < sblimit; sb++) {
    // The shared values are scaled by each channel's own factor, so the channels can differ in
    // level.
    read_triplet(alloc_class[0][sb], t);
    for (int ch = 0; ch < channel_count; ch++)
      for (int i = 0; i < 3; i++) samples[ch][i][sb] = t[i] * scale_factor[ch][part][sb];
  }
  // Sub-bands without data feed zeros into the synthesis.
  for (int sb = sblimit; sb < 32; sb++)
    for (int ch = 0; ch < channel_count; ch++)
      for (int i = 0; i < 3; i++) samples[ch][i][sb] = 0.0;
}

// cls is a class number from alloc_class. Class 0 gives three zeros and reads nothing; any other
// class reads one grouped code or three separate values and dequantises them.
void mpeg_audio::read_triplet(int cls, double out[3]) {
  if (cls == 0) {
    out[0] = out[1] = out[2] = 0.0;
    return;
  }
  const quant_class &q = quant_classes[cls - 1];
  int32_t v[3];
  if (q.group_bits) {
    // The code holds three base-levels digits, least significant first: 3 levels and code 23 give
    // 2, 1, 2. The % keeps each digit below levels even for codes past levels³.
    int32_t code = static_cast<int32_t>(bits(q.group_bits));
    v[0] = code % q.levels;
    code /= q.levels;
    v[1] = code % q.levels;
    code /= q.levels;
    v[2] = code % q.levels;
  } else {
    for (int i = 0; i < 3; i++) v[i] = static_cast<int32_t>(bits(q.bits));
  }
  const double half = static_cast<double>(1 << (q.bits - 1));
  // Centres v around 0 and scales it. For 3 levels (half 2, d 0.5, c 4/3), values 0, 1 and 2 give
  // −2/3, 0 and +2/3.
  for (int i = 0; i < 3; i++) out[i] = ((v[i] - half) / half + q.d) * q.c;
}

// Maps the nominal range −1..1 to 16 bits with saturation. The cast truncates toward zero after
// adding 0.5, so 0.5 becomes 16384.5 and then 16384.
int16_t mpeg_audio::convert_sample(double v) {
  double y = v * 32768.0 + 0.5;
  if (y <= -32768.0) return -32768;
  if (y >= 32767.0) return 32767;
  if (y != y) return 0;  // only a damaged history gets here; converting it would be undefined
  return static_cast<int16_t>(static_cast<int32_t>(y));
}

// Synthesises one row of 32 sub-band samples for channel ch. It matrixes them into 32 new history
// entries at history_pos, windows 16 rows of history into 32 output samples, then moves the
// position down.
void mpeg_audio::synthesize_row(int ch, int16_t *output, int row) {
  const double *x = synth_row[ch];
  const int32_t p = history_pos[ch];
  double *h = history[ch];
  // Each entry sums its 32 products from k = 0 upwards; the loop order keeps
  // that sequence per entry while letting the entries run side by side.
  double acc[32] = {};
  for (int k = 0; k < 32; k++) {
    const double xk = x[k];
    for (int j = 0; j < 32; j++) acc[j] += xk * cos_matrix[j][k];
  }
  // The newest row sits at p, the one before it at p+32, and so on upward, so history holds rows
  // newest-first from the position.
  for (int j = 0; j < 32; j++) h[p + j] = acc[j];

  double out[32] = {};
  // Step t reads entries 16–48 of the span at p+64t: the second half of the row 2t back and the
  // first half of the row 2t+1 back. Over 8 steps this covers the 16 newest rows.
  for (int t = 0; t < 8; t++) {
    const double *d = synth_window + 64 * t;
    const double *hb = h + p + 64 * t;
    for (int n = 0; n < 16; n++) out[n] = (hb[16 + n] * d[n] - hb[48 - n] * d[32 + n]) + out[n];
    out[16] = out[16] - hb[32] * d[48];
    for (int m = 0; m < 15; m++) out[17 + m] = out[17 + m] - (hb[31 - m] * d[17 + m] + hb[33 + m] * d[49 + m]);
  }
  const int stride = channel_count;
  // 32 samples per row and channel, interleaved; for stereo, row 2 of channel 1 starts at index
  // 129.
  int16_t *dst = output + 32 * row * stride + ch;
  for (int n = 0; n < 32; n++) dst[n * stride] = convert_sample(out[n]);

  // Taken after writing at 0: the latest 15 rows (entries 0–479) move to 544–1023, and the next
  // row goes to 512. That row again finds its predecessor at +32, and reads stay within p+496.
  if (p < 32) {
    std::memcpy(h + 544, h, 480 * sizeof(double));
    history_pos[ch] = 512;
  } else {
    // Otherwise the next row goes 32 entries lower: 512, 480 and so on down to 0, which is 17
    // positions.
    history_pos[ch] = p - 32;
  }
}

namespace {

// Every field of the state block in order, for both directions. The tables
// go as the host holds them: little-endian integers and doubles.
template <class D, class Io>
void walk_state(D &d, Io &io) {
  // One walker serves both save and load, so both directions keep the same order; D is const when
  // saving. The data pointer and the read_bits choice are not in the block, so a loaded object
  // keeps those from its own constructor.
  io.field(d.accepted_types);
  io.field(d.align_mask);
  io.field(d.sampling_index);
  io.field(d.row_count);
  io.field(d.alloc_table);
  io.field(d.channel_count);
  io.field(d.sblimit);
  io.field(d.bound);
  io.bytes(d.alloc_class, sizeof d.alloc_class);
  io.bytes(d.scfsi, sizeof d.scfsi);
  io.bytes(d.scale_index, sizeof d.scale_index);
  io.bytes(d.scale_factor, sizeof d.scale_factor);
  io.bytes(d.samples, sizeof d.samples);
  io.bytes(d.synth_row, sizeof d.synth_row);
  io.bytes(d.history, sizeof d.history);
  io.bytes(d.history_pos, sizeof d.history_pos);
  // The cosine matrix, bit position and limit travel with the rest, so a loaded object uses the
  // saved values instead of its computed ones.
  io.bytes(d.cos_matrix, sizeof d.cos_matrix);
  io.field(d.bit_pos);
  io.field(d.bit_limit);
}

}  // namespace

// Writes the whole block through the shared walker.
void mpeg_audio::save_state(state_vector &out) const {
  state_saver io{out};
  state_block<state_block_size>(io, [&](auto &b) { walk_state(*this, b); });
}

void mpeg_audio::load_state(state_reader &in) {
  // One block: a short one reads as zeros throughout.
  state_loader io{in};
  // Uses the same walker as save_state, so fields come back in the order they were written.
  state_block<state_block_size>(io, [&](auto &b) { walk_state(*this, b); });
  // The synthesis writes 32 entries at the position and reads up to 496
  // beyond it, so only 0 to 512 keep it inside the history.
  for (int ch = 0; ch < 2; ch++)
    if (history_pos[ch] < 0 || history_pos[ch] > 512) {
      // Marks the reader failed and resets only the history and its positions; every other field
      // keeps its loaded value.
      in.failed = 1;
      clear();
    }
}
