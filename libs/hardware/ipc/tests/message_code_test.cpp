/*
 * Checks a table of message codes: each row pairs a constant with its characters and the number it
 * must equal. The loop then takes the number apart again, so the constant, the character string
 * and the version and letters helpers all have to agree on one layout. That layout is the version
 * in the top byte and up to three characters below it, the first character highest. The rows share
 * no state, and a failing row does not stop those after it.
 */
#include "yq/ember2/MessageCode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace YQ::Ember2;

TEST(MessageCodeTest, EveryCodeIsItsCharactersOverVersion3) {
  struct Row {
    std::uint32_t code;
    std::string characters;
    std::uint32_t value;  // as the protocol tables give it
  };
  namespace C = MessageCode;
  // SgV shows the packing: 03, then 53, 67 and 56 for S, g and V. A two-character code leaves its
  // lowest byte zero, as DI does in 0x03444900. Letter case counts, so Ist and IsT are two codes
  // that differ in the last byte, 74 against 54.
  const Row rows[] = {
      {C::SgV, "SgV", 0x03536756},    {C::DI, "DI", 0x03444900},          {C::Du, "Du", 0x03447500},
      {C::DC, "DC", 0x03444300},      {C::AtC, "@C", 0x03404300},         {C::DMinus, "D-", 0x03442D00},
      {C::AtAt, "@@", 0x03404000},    {C::AtHash, "@#", 0x03402300},      {C::CMinus, "C-", 0x03432D00},
      {C::DqC, "DqC", 0x03447143},    {C::DsAt, "Ds@", 0x03447340},       {C::eq0, "eq0", 0x03657130},
      {C::Ist, "Ist", 0x03497374},    {C::IsT, "IsT", 0x03497354},        {C::CsHash, "Cs#", 0x03437323},
      {C::CC, "CC", 0x03434300},      {C::Mu, "Mu", 0x034D7500},          {C::pr, "pr", 0x03707200},
      {C::pX, "pX", 0x03705800},      {C::jX, "jX", 0x036A5800},          {C::ksV, "ksV", 0x036B7356},
      {C::Vsu, "Vsu", 0x03567375},    {C::Vsf, "Vsf", 0x03567366},        {C::DsM, "DsM", 0x0344734D},
      {C::DsL, "DsL", 0x0344734C},    {C::Dss, "Dss", 0x03447373},        {C::dsB, "dsB", 0x03647342},
      {C::dsC, "dsC", 0x03647343},    {C::dsI, "dsI", 0x03647349},        {C::dsV, "dsV", 0x03647356},
      {C::psO, "psO", 0x0370734F},    {C::osO, "osO", 0x036F734F},        {C::jsO, "jsO", 0x036A734F},
      {C::jsA, "jsA", 0x036A7341},    {C::jsC, "jsC", 0x036A7343},        {C::jsL, "jsL", 0x036A734C},
      {C::jsM, "jsM", 0x036A734D},    {C::jsS, "jsS", 0x036A7353},        {C::jsT, "jsT", 0x036A7354},
      {C::jse, "jse", 0x036A7365},    {C::jsm, "jsm", 0x036A736D},        {C::jsp, "jsp", 0x036A7370},
      {C::jsr, "jsr", 0x036A7372},    {C::jss, "jss", 0x036A7373},        {C::jst, "jst", 0x036A7374},
      {C::jsx, "jsx", 0x036A7378},    {C::psS, "psS", 0x03707353},        {C::pst, "pst", 0x03707374},
      {C::DgC, "DgC", 0x03446743},    {C::CgR, "CgR", 0x03436752},        {C::CgF, "CgF", 0x03436746},
      {C::IgI, "IgI", 0x03496749},    {C::CgHash, "Cg#", 0x03436723},     {C::IgT, "IgT", 0x03496754},
      {C::Igt, "Igt", 0x03496774},    {C::Vgu, "Vgu", 0x03566775},        {C::Vgf, "Vgf", 0x03566766},
      {C::DgL, "DgL", 0x0344674C},    {C::Dgs, "Dgs", 0x03446773},        {C::dgB, "dgB", 0x03646742},
      {C::dgC, "dgC", 0x03646743},    {C::dgI, "dgI", 0x03646749},        {C::jgO, "jgO", 0x036A674F},
      {C::pgS, "pgS", 0x03706753},    {C::pgt, "pgt", 0x03706774},        {C::DgD, "DgD", 0x03446744},
      {C::CgS, "CgS", 0x03436753},    {C::cgN, "cgN", 0x0363674E},        {C::IsN, "IsN", 0x0349734E},
      {C::MS, "MS", 0x034D5300},      {C::lu, "lu", 0x036C7500},          {C::dsD, "dsD", 0x03647344},
      {C::psC, "psC", 0x03707343},    {C::tsC, "tsC", 0x03747343},        {C::sN, "sN", 0x03734E00},
      {C::pN, "pN", 0x03704E00},      {C::eN, "eN", 0x03654E00},          {C::wN, "wN", 0x03774E00},
      {C::jN, "jN", 0x036A4E00},      {C::PN, "PN", 0x03504E00},          {C::tN, "tN", 0x03744E00},
      {C::RN, "RN", 0x03524E00},      {C::VNu, "VNu", 0x03564E75},        {C::VNf, "VNf", 0x03564E66},
      {C::DN, "DN", 0x03444E00},      {C::CN, "CN", 0x03434E00},          {C::HashgQuery, "#g?", 0x0323673F},
      {C::HashgI, "#gI", 0x03236749}, {C::HashsQuery, "#s?", 0x0323733F}, {C::HashsI, "#sI", 0x03237349},
      {C::DNPlus, "DN+", 0x03444E2B}, {C::DNMinus, "DN-", 0x03444E2D},
  };
  for (const Row& r : rows) {
    // A failed comparison of two numbers would not tell the row; the trace adds its characters.
    SCOPED_TRACE(r.characters);
    EXPECT_EQ(r.code, r.value);
    std::string chars;
    // The shifts leave out 24, where the version sits. A zero byte is padding and is skipped: for
    // DI the bytes 44, 49 and 00 give two characters, while appending the zero would make the
    // string three long and unequal to the row's.
    for (int shift : {16, 8, 0})
      if (const char c = char(r.code >> shift)) chars += c;
    EXPECT_EQ(chars, r.characters);
    EXPECT_EQ(MessageCode::version(r.code), 3);
    EXPECT_EQ(MessageCode::letters(r.code), r.value & 0xFFFFFF);
  }
}

}  // namespace
