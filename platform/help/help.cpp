// The help viewer: references resolved to pages inside the host's help folder, shown in a text
// browser window that follows links only within that folder.
#include "platform/help/help.h"

#include "host/sys.h"
#include "platform/mfc/mfc_qt.h"
#include "platform/mfc/msgbox.h"

#include <QDir>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

namespace {

constexpr const char* kModuleSet = "odx";        // the module's help set
constexpr const char* kTopicFolder = "odx_rtf";  // its topic pages

// Empty when the host names no help folder. HelpPagePath_ODX puts the set name straight behind
// this text, so the folder has to come with its closing separator.
std::string help_root() {
    char dir[1040] = "";
    if (sGetDir_SYS(SYS_DIR_HELP, dir, sizeof dir) != 0) return {};
    return dir;
}

// Letters, digits, "_", "-" and "." pass. The unsigned char loop variable matters: std::isalnum is
// undefined for the negative values a plain char can take on UTF-8 bytes.
bool name_chars(const std::string& s) {
    if (s.empty() || s == "." || s == "..") return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

// "odx_rtf/ID_X.htm": components of file-name characters only.
bool safe_inner(const std::string& inner) {
    // Each part between slashes goes through name_chars, so "odx_rtf/../x.htm" fails at ".." and
    // "a//b.htm" at the empty part between the slashes.
    size_t start = 0;
    for (;;) {
        const size_t slash = inner.find('/', start);
        // For the last part `slash` is npos; npos - start is still longer than the text, so substr
        // takes the rest.
        if (!name_chars(inner.substr(start, slash - start))) return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// "C:\\x\\odx.chm" and "/x/ID_X.htm" give "odx" and "ID_X".
std::string stem_of(std::string file) {
    const size_t cut = file.find_last_of("/\\");
    if (cut != std::string::npos) file = file.substr(cut + 1);
    // Only the last extension goes: "a.b.chm" gives "a.b".
    const size_t dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

// Help file names are not told apart by case: the sets are lower-case folders.
std::string set_of(const std::string& file) {
    std::string set = stem_of(file);
    for (char& c : set) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return set;
}

// Help set and page inside it for a reference; false with `why`.
bool split(const std::string& reference, std::string& set, std::string& inner, std::string* why) {
    // The first "::" decides the form: with it the reference names a file and a page, without it
    // only a bare topic of letters, digits and underscores is taken. `set` and `inner` may be
    // filled even when the result is false.
    const size_t sep = reference.find("::");
    if (sep != std::string::npos) {
        set = set_of(reference.substr(0, sep));
        // Slashes after "::" are dropped because safe_inner would refuse the empty part before
        // them: "odx.chm::/odx_rtf/ID_X.htm" gives "odx_rtf/ID_X.htm".
        inner = reference.substr(sep + 2);
        while (!inner.empty() && inner[0] == '/') inner.erase(0, 1);
    } else if (!reference.empty() &&
               std::all_of(reference.begin(), reference.end(),
                           [](unsigned char c) { return std::isalnum(c) || c == '_'; })) {
        set = kModuleSet;
        inner = std::string(kTopicFolder) + "/" + reference + ".htm";
    } else {
        if (why) *why = "\"" + reference + "\" names no help page";
        return false;
    }
    // Both forms pass this check before a path is built from them. "::/x.htm" ends here, as its
    // set name is empty.
    if (!name_chars(set) || !safe_inner(inner)) {
        if (why) *why = "\"" + reference + "\" names no page of the help folder";
        return false;
    }
    return true;
}

class Viewer : public QWidget {
public:
    Viewer() {
        setWindowTitle("Help");
        resize(640, 480);
        browser = new QTextBrowser(this);
        // With its own link handling off, the browser only reports a click; follow() then decides
        // whether the page may be opened.
        browser->setOpenLinks(false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(browser);
        connect(browser, &QTextBrowser::anchorClicked, this,
                [this](const QUrl& url) { follow(url); });
    }
    void open(const QString& path) {
        // Kept because follow() resolves relative links against it and HelpViewerPage_ODX reports
        // it.
        page = path;
        browser->setSource(QUrl::fromLocalFile(path));
        // Read after setSource, since the title belongs to the document just loaded.
        const QString title = browser->documentTitle();
        setWindowTitle(title.isEmpty() ? QString("Help") : "Help - " + title);
    }
    // A link of a page: pages of the help folder only (and places in the page itself).
    void follow(const QUrl& url) {
        // A link such as "#part" has no path of its own and only scrolls the page already loaded.
        if (url.isRelative() && url.path().isEmpty())
            return browser->scrollToAnchor(url.fragment());
        // On the page "/h/odx/odx_rtf/ID_A.htm" the link "ID_B.htm" becomes
        // "/h/odx/odx_rtf/ID_B.htm". Web links stay non-local and are dropped without a message.
        const QUrl target = QUrl::fromLocalFile(page).resolved(url);
        if (!target.isLocalFile()) return;
        // Both sides are made canonical, with symbolic links and ".." resolved, so that comparing
        // their beginnings compares real places. A file that does not exist has an empty canonical
        // path.
        const QString root = QDir(QString::fromStdString(help_root())).canonicalPath();
        const QString file = QFileInfo(target.toLocalFile()).canonicalFilePath();
        // The added "/" keeps a neighbour such as "/x/help2/a.htm" from passing as part of
        // "/x/help".
        if (root.isEmpty() || file.isEmpty() || !file.startsWith(root + "/")) return;
        open(file);
        // The local file path carries no fragment, so the place in the page is reached in a second
        // step, once the page is loaded.
        if (target.hasFragment()) browser->scrollToAnchor(target.fragment());
    }
    QTextBrowser* browser;
    QString page;
};

// The QPointer turns null by itself when the window is deleted, so callers test it each time and
// show_page can make a new viewer.
QPointer<Viewer>& viewer() {
    static QPointer<Viewer> v;
    return v;
}

// `topic` serves only the message text; the page is found from `reference` alone.
BOOL show_page(CWnd* owner, const std::string& reference, const std::string& topic) {
    std::string why;
    const std::string path = HelpPagePath_ODX(reference, &why);
    // Decided before the viewer is touched, so a failed request leaves the page on show as it is.
    if (path.empty()) {
        const CString text =
            CString::FromUtf8("The help topic \"" + topic + "\" is not available: " + why + ".");
        MessageBox_MFC(owner, text, L"Help", MB_OK | MB_ICONWARNING);
        return FALSE;
    }
    if (!mfc::ensure_application()) return FALSE;
    // Made without a parent, so closing or deleting the dialog that asked for help leaves it open.
    // Later requests reuse it.
    if (!viewer()) viewer() = new Viewer;
    viewer()->open(QString::fromStdString(path));
    viewer()->show();
    viewer()->raise();
    return TRUE;
}

}  // namespace

std::string HelpPagePath_ODX(const std::string& reference, std::string* why) {
    std::string set, inner;
    if (!split(reference, set, inner, why)) return {};
    const std::string root = help_root();
    const std::string path = root + set + "/" + inner;
    // An empty root would turn the path into one relative to the working folder, so it counts as
    // no page. isFile also refuses a folder of that name.
    if (root.empty() || !QFileInfo(QString::fromStdString(path)).isFile()) {
        if (why) *why = "the help folder has no page " + set + "/" + inner;
        return {};
    }
    return path;
}

BOOL HtmlHelp_ODX(CWnd* owner, const wchar_t* reference, UINT command) {
    if (command != HH_DISPLAY_TOPIC || !reference) return FALSE;
    const std::string r = Utf8FromWide(reference);
    const size_t sep = r.find("::");
    // The name for the message is the page without folder and extension:
    // "odx.chm::/odx_rtf/ID_X.htm" gives "ID_X".
    return show_page(owner, r, sep == std::string::npos ? r : stem_of(r.substr(sep + 2)));
}

namespace {

// JumpID("file","topic"): the two texts, blanks allowed between the parts. False otherwise.
bool parse_jump(const std::string& macro, std::string& file, std::string& topic) {
    // `p` is the reading position that the lambdas below share and move forward; each one starts
    // where the last one stopped.
    size_t p = 0;
    auto blanks = [&] {
        while (p < macro.size() && std::isspace(static_cast<unsigned char>(macro[p]))) ++p;
    };
    auto expect = [&](char c) {
        blanks();
        // The character is used up even when it does not match; that has no effect, because a
        // mismatch ends the parse.
        return p < macro.size() && macro[p++] == c;
    };
    auto quoted = [&](std::string& out) {
        if (!expect('"')) return false;
        // There is no escape character: the text runs to the next quote, and backslashes of a
        // Windows path stay as they are.
        const size_t end = macro.find('"', p);
        if (end == std::string::npos) return false;
        out = macro.substr(p, end - p);
        p = end + 1;
        return true;
    };
    blanks();
    std::string word = macro.substr(p, 6);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word != "jumpid") return false;
    p += 6;
    // The && and || order reads the parts from left to right and stops at the first that fails,
    // when `file` may already be filled.
    if (!expect('(') || !quoted(file) || !expect(',') || !quoted(topic) || !expect(')'))
        return false;
    blanks();
    // Text left over after the closing parenthesis makes the macro unknown.
    return p == macro.size();
}

}  // namespace

BOOL WinHelp_ODX(CWnd* owner, const wchar_t* macro, UINT command) {
    if (command != HELP_COMMAND || !macro) return FALSE;
    const std::string text = Utf8FromWide(macro);
    std::string file, topic;
    if (!parse_jump(text, file, topic)) {
        MessageBox_MFC(owner, CString::FromUtf8("The help macro \"" + text + "\" is not known."),
                       L"Help", MB_OK | MB_ICONWARNING);
        return FALSE;
    }
    // Rewritten into the "file::/page" form, so a macro goes through the same checks in split():
    // JumpID("C:/x/odx.chm","ID_A") asks for "C:/x/odx.chm::/odx_rtf/ID_A.htm".
    return show_page(owner, file + "::/" + kTopicFolder + "/" + topic + ".htm", topic);
}

std::string HelpViewerPage_ODX() {
    return viewer() && viewer()->isVisible() ? viewer()->page.toStdString() : std::string();
}

// Visibility is not asked here, unlike in HelpViewerPage_ODX: a closed viewer that still exists
// gives its last title.
CString HelpViewerTitle_ODX() {
    return viewer() ? mfc::from_qt(viewer()->windowTitle()) : CString();
}

CString HelpViewerText_ODX() {
    return viewer() ? mfc::from_qt(viewer()->browser->toPlainText()) : CString();
}

// Closing only hides the window, as it is not set to be deleted on close; the next request shows
// it again.
void CloseHelpViewer_ODX() {
    if (viewer()) viewer()->close();
}
