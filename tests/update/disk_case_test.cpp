#include "update/disk_case.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/text.h"
#include "update/case_os.h"

using namespace qv::launcher;

namespace {

std::string character(std::uint32_t c) {
    std::string text;
    appendUtf8(text, c);
    return text;
}

} // namespace

// A folder's index finds the listed names a name may be by the key alone, so every two names
// that a disk's table folds together must share it: Windows' table (this host's copy or the
// system's), exFAT's, which also folds the final sigma, and the tables that fold ı, İ, ſ and
// the Kelvin sign with an ASCII letter.
TEST(CaseKey, NamesThatADiskMayFoldTogetherShareIt) {
    for (std::uint32_t c = 0; c < 0x10000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::uint16_t upper = caseUpperUnit(static_cast<std::uint16_t>(c));
        ASSERT_EQ(caseKey(character(c)), caseKey(character(upper))) << std::hex << c;
    }
    const std::string sigmas[] = {"\xCF\x82", "\xCF\x83", "\xCE\xA3"};
    for (const std::string& sigma : sigmas)
        EXPECT_EQ(caseKey(sigma + "\xE1\x83\x90/save.dat"),
                  caseKey("\xCF\x83\xE1\xB2\x90/SAVE.DAT"));
    EXPECT_EQ(caseKey("\xC4\xB1"), caseKey("i"));     // ı
    EXPECT_EQ(caseKey("\xC4\xB0"), caseKey("I"));     // İ
    EXPECT_EQ(caseKey("\xC5\xBF"), caseKey("s"));     // ſ
    EXPECT_EQ(caseKey("\xE2\x84\xAA"), caseKey("k")); // Kelvin sign
    EXPECT_EQ(caseKey("Data/File00001.dat"), caseKey("data/file00001.DAT"));
}

// Names that no such table folds together keep apart, so that a respelled name of a large
// folder is looked up among its own spellings only.
TEST(CaseKey, NamesOfOtherLettersOrLengthsKeepApart) {
    EXPECT_NE(caseKey("File00001.dat"), caseKey("File00002.dat"));
    EXPECT_NE(caseKey("data"), caseKey("date"));
    EXPECT_NE(caseKey("a/b"), caseKey("ab"));
    EXPECT_NE(caseKey("\xCF\x83"), caseKey("\xCF\x83\xCF\x83"));
    EXPECT_NE(caseKey("\xCF\x83"), caseKey("s"));
    EXPECT_NE(caseKey("\U0001D11E"), caseKey("\xCF\x83\xCF\x83")); // one character, not two
}
