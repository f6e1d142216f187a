// Fixture of the set-up wizard tests: a simulated site and a script context over a memory
// workspace (tests/binning/site_fixture.h), pages driven by their dialog numbers, and the
// workspace keys read back.
#pragma once

#include "host/ini.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/drive.h"
#include "tests/binning/site_fixture.h"
#include "vexo/core/context.h"

#include <functional>
#include <map>
#include <string>

// The steps a test takes on each dialog (by its resource number) while it runs modally; a
// dialog without steps is left to be ended by the layer.
class Driving {
public:
    explicit Driving(std::map<int, std::function<void(CDialog&)>> steps)
        : steps_(std::move(steps)) {
        SetDialogDriver_MFC([this](CDialog& d) {
            auto it = steps_.find(d.Template().id);
            ++shown[d.Template().id];
            if (it != steps_.end()) it->second(d);
        });
    }
    ~Driving() { SetDialogDriver_MFC(nullptr); }
    std::map<int, int> shown;  // how often each dialog was shown

private:
    std::map<int, std::function<void(CDialog&)>> steps_;
};

class WizardTest : public SiteTest {
protected:
    void SetUp() override {
        SiteTest::SetUp();
        ASSERT_TRUE(bCanMakeWindows_MFC());
        SetMessageBoxAnswerer_MFC(nullptr);
        TakeMessageBoxes_MFC();
    }
    void TearDown() override {
        SetDialogDriver_MFC(nullptr);
        SiteTest::TearDown();
    }

public:
    // Makes the context interactive (questions go to the message-box answerer).
    void Interactive(bool on) { SetInteractive_VXX(vxx, on ? 1 : 0); }
    void ScriptName(const std::string& name) { vexo::context_of(vxx)->script_name = name; }

    std::string Text(const char* key) const {
        char v[1040] = "";
        return sGetString_INI(ini, "ORDILEX", key, v, sizeof v) == 0 ? v : "<none>";
    }
    long Long(const char* key) const {
        int32_t v = -99;
        return sGetLong_INI(ini, "ORDILEX", key, &v) == 0 ? v : -99;
    }
    double Double(const char* key) const {
        double v = -99;
        return sGetDouble_INI(ini, "ORDILEX", key, &v) == 0 ? v : -99;
    }
    void Set(const char* key, const char* v) { sSetString_INI(ini, "ORDILEX", key, v); }
    void Set(const char* key, int32_t v) { sSetLong_INI(ini, "ORDILEX", key, v); }
    void SetD(const char* key, double v) { sSetDouble_INI(ini, "ORDILEX", key, v); }
    bool Terminated() const { return iTerminated_VXX(vxx, nullptr, 0) != 0; }
    // Clears the termination of an earlier call, as a new script call starts afresh.
    void NewCall() { vexo::context_of(vxx)->terminated = false; }
};

// Text of control `id`, as UTF-8.
inline std::string TextOf(CDialog& d, int id) { return d.GetDlgItemText(id).ToUtf8(); }
// The items of a list, in order.
inline std::vector<std::string> Items(CDialog& d, int id) {
    std::vector<std::string> out;
    auto* c = d.GetControl<CComboBox>(id);
    for (int i = 0; c && i < c->GetCount(); ++i) {
        CString t;
        c->GetLBText(i, t);
        out.push_back(t.ToUtf8());
    }
    return out;
}
// Chooses the item `text` of list `id` as a user would (false when it is not there).
inline bool Choose(CDialog& d, int id, const wchar_t* text) {
    auto* c = d.GetControl<CComboBox>(id);
    const int at = c ? c->FindStringExact(-1, text) : -1;
    return at >= 0 && drive::Select(d, id, at);
}
inline bool Enabled(CDialog& d, int id) {
    CWnd* w = d.GetDlgItem(id);
    return w && w->IsWindowEnabled();
}
