// The help viewer: references as the module builds them resolve to pages of the help folder,
// nothing leaves that folder, every topic the dialogs name has a page whose links work, and a
// missing topic is a message, not a failure.
#include "platform/help/help.h"

#include "host/sys.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/drive.h"
#include "platform/mfc/msgbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Callers append "odx/..." straight to the result, so the directory has to come back with its
// trailing separator. The buffer starts empty, so a call that writes nothing gives an empty
// string.
std::string help_dir() {
    char dir[1040] = "";
    sGetDir_SYS(SYS_DIR_HELP, dir, sizeof dir);
    return dir;
}

// Bare topic names, without folder or extension; a topic added here needs its own page in the help
// folder.
const char* const kTopics[] = {"ORDILEX_SYSTEM",  "ODXBATCHFIT_VX",      "ID_ODXMAGSENSR",
                               "ID_ODXEM61SENSR", "ID_ODXANALYZEWINDOW", "ID_ODXCOILDIR"};

}  // namespace

TEST(Help, ReferencesResolveInsideTheHelpFolderOnly) {
    const std::string page = help_dir() + "odx/odx_rtf/ID_ODXMAGSENSR.htm";
    // The folder before the archive, the case of its name and the slash after "::" make no
    // difference, and a bare topic finds the same page.
    for (const char* reference :
         {"C:/Program Files/odx.chm::/odx_rtf/ID_ODXMAGSENSR.htm",
          "/elsewhere/ODX.chm::odx_rtf/ID_ODXMAGSENSR.htm", "ID_ODXMAGSENSR"})
        EXPECT_EQ(HelpPagePath_ODX(reference, nullptr), page) << reference;
    // The second reference climbs from odx/odx_rtf to the help folder itself: leaving odx is
    // refused even without leaving the help folder.
    for (const char* reference : {"odx.chm::/../../../etc/passwd", "odx.chm::/odx_rtf/../../x.htm",
                                  "../odx.chm::/index.htm/..", "odx.chm::/", "a b", ""}) {
        std::string why;
        EXPECT_EQ(HelpPagePath_ODX(reference, &why), "") << reference;
        EXPECT_FALSE(why.empty()) << reference;
    }
    std::string why;
    // A well-formed name without a page is refused too; the viewer's message below repeats this
    // reason word for word.
    EXPECT_EQ(HelpPagePath_ODX("ID_NOPE", &why), "");
    EXPECT_EQ(why, "the help folder has no page odx/odx_rtf/ID_NOPE.htm");
}

TEST(Help, EveryTopicHasAPageAndEveryLinkOfThePagesWorks) {
    for (const char* topic : kTopics) EXPECT_NE(HelpPagePath_ODX(topic, nullptr), "") << topic;
    int links = 0;
    for (const auto& entry : fs::recursive_directory_iterator(help_dir() + "odx")) {
        if (entry.path().extension() != ".htm") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string html = text.str();
        EXPECT_NE(html.find("<title>"), std::string::npos) << entry.path();
        for (size_t at = html.find("href=\""); at != std::string::npos;
             at = html.find("href=\"", at + 1), ++links) {
            // Six is the length of href=" and the target stops at the quote or at a #, so
            // "a.htm#top" is checked as "a.htm". A link with only a fragment gives an empty
            // target, which names the directory and fails.
            const size_t start = at + 6, end = html.find_first_of("\"#", start);
            const std::string target = html.substr(start, end - start);
            EXPECT_TRUE(fs::is_regular_file(entry.path().parent_path() / target))
                << entry.path() << " links to " << target;
        }
    }
    // Without a minimum, a folder with no pages or links would pass the loops unchecked.
    EXPECT_GE(links, 6);
}

TEST(Help, TheViewerShowsATopicAndAMissingTopicIsAMessage) {
    ASSERT_TRUE(bCanMakeWindows_MFC());
    // Empties the record of earlier boxes, so that the counts below cover this test's calls alone.
    TakeMessageBoxes_MFC();
    ASSERT_TRUE(HtmlHelp_ODX(nullptr, L"/x/odx.chm::/odx_rtf/ID_ODXMAGSENSR.htm"));
    EXPECT_EQ(HelpViewerTitle_ODX(), CString(L"Help - Magnetometer sensor definitions"));
    EXPECT_NE(HelpViewerText_ODX().Find(L"Calculate IGRF"), -1);
    const std::string shown = HelpViewerPage_ODX();

    EXPECT_FALSE(HtmlHelp_ODX(nullptr, L"/x/odx.chm::/odx_rtf/ID_NOPE.htm"));
    EXPECT_EQ(HelpViewerPage_ODX(), shown) << "the viewer keeps its page";
    auto boxes = TakeMessageBoxes_MFC();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.ToUtf8(),
              "The help topic \"ID_NOPE\" is not available: the help "
              "folder has no page odx/odx_rtf/ID_NOPE.htm.");

    // The help macro of the coil orientation dialog, with an escaped path.
    ASSERT_TRUE(
        WinHelp_ODX(nullptr, L"JumpID(\"C:\\\\odx\\\\odx.chm\",\"ID_ODXCOILDIR\")", HELP_COMMAND));
    EXPECT_EQ(HelpViewerTitle_ODX(), CString(L"Help - Coil orientation"));
    // A macro other than the jump returns false and leaves one message.
    EXPECT_FALSE(WinHelp_ODX(nullptr, L"ExecFile(\"rm\")", HELP_COMMAND));
    boxes = TakeMessageBoxes_MFC();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.Find(L"is not known"), -1);
    CloseHelpViewer_ODX();
    EXPECT_EQ(HelpViewerPage_ODX(), "");
}
