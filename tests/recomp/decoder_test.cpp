/*
 * Checks the decoder's tables against fixed expectations: the op_templates rows, the decoded entry
 * for every one of the 65536 opcodes, the kinds and operand fields of chosen encodings, and the
 * flow classification of branches and block ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "recomp/decoder.h"

namespace {

// Gives "-" for an undecoded opcode, so a string comparison fails with a readable name instead of
// indexing op_templates with a negative kind.
const char *kind_name(uint16_t op) {
  const decoded_op &d = recomp_decoded_ops()[op];
  return d.kind < 0 ? "-" : op_templates[d.kind].name;
}

TEST(RecompDecoder, TableRowsAreSortedAndCounted) {
  int untranslatable = 0;
  for (int k = 0; k < OP_TEMPLATE_COUNT; k++) {
    const op_template &row = op_templates[k];
    if (k > 0) {
      // The names must rise strictly under strcmp, so duplicate names fail too. Lowercase letters
      // sort after uppercase, which lets the lowercase dbreak be the last row.
      EXPECT_LT(std::strcmp(op_templates[k - 1].name, row.name), 0) << row.name;
    }
    EXPECT_EQ(row.untranslatable != 0, row.text == nullptr) << row.name;
    untranslatable += row.untranslatable != 0;
    // operand_names must be filled for exactly the first count slots: a row with count 2 has two
    // names and a null third.
    for (uint32_t j = 0; j < 3; j++) EXPECT_EQ(j < row.count, row.operand_names[j] != nullptr) << row.name;
  }
  EXPECT_EQ(untranslatable, 67);
  EXPECT_STREQ(op_templates[OP_TEMPLATE_COUNT - 1].name, "dbreak");
}

TEST(RecompDecoder, EveryOpcodeDecodesAndOperandCountsMatchTheRows) {
  int illegal = 0;
  for (uint32_t op = 0; op < 65536; op++) {
    const decoded_op &d = recomp_decoded_ops()[op];
    // ASSERT stops at the first negative kind, because d.kind could not then index op_templates.
    ASSERT_GE(d.kind, 0) << std::hex << op;
    EXPECT_EQ(d.count, op_templates[d.kind].count) << std::hex << op;
    illegal += d.kind == K_ILLEGAL;
  }
  EXPECT_EQ(illegal, 4608);
}

TEST(RecompDecoder, NamedEncodings) {
  struct {
    uint16_t op;
    const char *name;
  } cases[] = {{0x0009, "NOP"},     {0x0049, "NOP"},     {0x000B, "RTS"},     {0x00CB, "RTS"},      {0x4014, "ILLEGAL"},
               {0x2003, "ILLEGAL"}, {0x3001, "ILLEGAL"}, {0x3009, "ILLEGAL"}, {0x0093, "TODO"},     {0x0083, "PREFM"},
               {0x00C3, "MOVCAL"},  {0xF3FD, "FSCHG"},   {0xFBFD, "FRCHG"},   {0xF7FD, "dbreak"},   {0xFFFD, "dbreak"},
               {0xF1FD, "FTRV"},    {0xF0FD, "FSSCA"},   {0xFEFD, "FSSCA"},   {0x0088, "CLRT"},     {0x4F0E, "LDCSR"},
               {0x4F1E, "LDCGBR"},  {0x412B, "JMP"},     {0x41EB, "JMP"},     {0x4F83, "STCMRBANK"}};
  // Several encodings share one kind, as 0x0009 and 0x0049 do for NOP, and 0xF7FD and 0xFFFD do
  // for dbreak.
  for (const auto &c : cases) EXPECT_STREQ(kind_name(c.op), c.name) << std::hex << c.op;
}

TEST(RecompDecoder, OperandFields) {
  // mov.l r3,@(5,r2): m, d, n
  const decoded_op &a = recomp_decoded_ops()[0x1235];
  EXPECT_EQ(a.operands[0], 3);
  EXPECT_EQ(a.operands[1], 5);
  EXPECT_EQ(a.operands[2], 2);
  // jmp @r7 takes its register from bits 8-11
  EXPECT_EQ(recomp_decoded_ops()[0x472B].operands[0], 7);
  // mov.b r0,@(4,r9): d from bits 0-3, n from bits 4-7
  const decoded_op &b = recomp_decoded_ops()[0x8094];
  EXPECT_EQ(b.operands[0], 4);
  EXPECT_EQ(b.operands[1], 9);
  // A 12-bit field comes out whole: 0xA123 gives 0x123.
  EXPECT_EQ(recomp_decoded_ops()[0xA123].operands[0], 0x123);
  EXPECT_EQ(recomp_decoded_ops()[0x4F0C].operands[0], 0x4F0C);  // SHAD takes the whole opcode
}

TEST(RecompDecoder, FlowClasses) {
  // clang-format off
  struct {
    uint16_t op;
    flow_class flow;
    int conditional, link, disp;
  } cases[] = {
      {0x8D7F, FLOW_DELAYED_DIRECT, 1, 0, 127}, {0x89FF, FLOW_BRANCH, 0, 0, -1},
      {0xAFFE, FLOW_DELAYED_DIRECT, 0, 0, -2},  {0xB800, FLOW_DELAYED_DIRECT, 0, 1, -2048},
      {0x8B80, FLOW_BRANCH, 0, 0, -128},        {0x8F01, FLOW_DELAYED_DIRECT, 1, 0, 1},
      {0x0123, FLOW_DELAYED_INDIRECT, 0, 0, 0}, {0x0103, FLOW_DELAYED_INDIRECT, 0, 1, 0},
      {0x410B, FLOW_DELAYED_INDIRECT, 0, 1, 0}, {0x412B, FLOW_DELAYED_INDIRECT, 0, 0, 0},
      {0x000B, FLOW_DELAYED_INDIRECT, 0, 0, 0}, {0x002B, FLOW_END, 0, 0, 0},
      {0xC320, FLOW_END, 0, 0, 0},              {0x001B, FLOW_END, 0, 0, 0},
      {0x3009, FLOW_PLAIN, 0, 0, 0},            {0x6013, FLOW_PLAIN, 0, 0, 0},
  };
  // clang-format on
  for (const auto &c : cases) {
    // disp is the sign-extended field: 0x89FF gives -1 from its low byte and 0xB800 gives -2048
    // from its 12-bit field 0x800. Indirect forms and block ends report 0.
    const flow_info f = recomp_classify_flow(c.op);
    EXPECT_EQ(f.flow, c.flow) << std::hex << c.op;
    EXPECT_EQ(f.conditional, c.conditional) << std::hex << c.op;
    EXPECT_EQ(f.link, c.link) << std::hex << c.op;
    EXPECT_EQ(f.disp, c.disp) << std::hex << c.op;
  }
}

}  // namespace
