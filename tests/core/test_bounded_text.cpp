// Bounded text copies of the host: a cut never leaves half of a UTF-8 character, and a cut copy
// is reported as cut.
#include "host/ini.h"
#include "vexo/core/bounded_text.h"
#include "vexo/core/element.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// "ab", then e-acute (2 bytes), the euro sign (3 bytes) and a smiley (4 bytes).
const std::string kText = "ab\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

TEST(BoundedText, CutsAtCharacterBoundaries) {
    struct Case {
        int32_t size;     // buffer bytes
        size_t kept;      // bytes of kText kept
    };
    for (const Case& c : {Case{1, 0}, Case{3, 2}, Case{4, 2}, Case{5, 4}, Case{6, 4}, Case{7, 4},
                          Case{8, 7}, Case{11, 7}, Case{12, 11}, Case{40, 11}}) {
        SCOPED_TRACE(c.size);
        const std::string want = kText.substr(0, c.kept);
        const bool whole = c.kept == kText.size();
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(vexo::copy_bounded(kText, buf, c.size), whole);
        EXPECT_EQ(std::string(buf), want);
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(vexo::data::copy_text(kText, buf, c.size), whole);
        EXPECT_EQ(std::string(buf), want);
        // A text element of the same size, NUL-padded.
        if (c.size > 1) {
            std::memset(buf, 'x', sizeof buf);
            vexo::data::from_text(-c.size, buf, kText);
            EXPECT_EQ(std::string(buf), want);
            for (int32_t k = static_cast<int32_t>(c.kept); k < c.size; ++k) EXPECT_EQ(buf[k], '\0');
        }
    }
    // A malformed text (a lone continuation byte) is cut where the bytes say, never past the end.
    EXPECT_EQ(vexo::utf8_prefix("\x80\x80\x80", 2), 0u);
    EXPECT_EQ(vexo::utf8_prefix("abc", 10), 3u);
}

TEST(BoundedText, WorkspaceValuesReadIntoSmallBuffers) {
    h_ini ini = hCreatMemory_INI();
    ASSERT_NE(ini, nullptr);
    ASSERT_EQ(sSetString_INI(ini, "G", "K", kText.c_str()), 0);
    char buf[6];
    sGetString_INI(ini, "G", "K", buf, sizeof buf);
    EXPECT_STREQ(buf, "ab\xC3\xA9");
    Destr_INI(ini);
}

}  // namespace
