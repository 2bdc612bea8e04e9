// The application object's teardown order, through fakes that note their own destruction, and
// the splash layout made anew.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scenefile/projectfiles.h"
#include "settings/presettree.h"
#include "tests/support/projectfixture.h"

namespace {

using projectfixture::ProjectTest;

// Collects the names of destroyed objects in the order they go. The fakes hold it by reference, so
// it has to be declared before the application object and outlive it.
struct Trace {
    std::vector<std::string> gone;
};

// Reports its name from the destructor, so the order of the entries in the trace is the real order
// of destruction.
struct Fake : QuaI::OwnedObject {
    Fake(Trace& t, std::string n) : trace(t), name(std::move(n)) {}
    ~Fake() override { trace.gone.push_back(name); }
    Trace& trace;
    std::string name;
};

struct ScratchFake : NodeScratch {
    ScratchFake(Trace& t, std::string n) : trace(t), name(std::move(n)) {}
    ~ScratchFake() override { trace.gone.push_back(name); }
    Trace& trace;
    std::string name;
};

// Shows when a stored callback is destroyed. The copy constructor does not take over armed, so
// every copy starts armed even if its source was disarmed; the test disarms its local original and
// leaves the copy held by the callback to report.
struct Noted {
    Noted(Trace& t) : trace(&t) {}
    Noted(const Noted& o) : trace(o.trace) {}
    ~Noted() {
        if (trace && armed) trace->gone.push_back("callback");
    }
    Trace* trace;
    bool armed = true;
};

// The expected list is built beside the objects it names, in the order they must go: owned objects
// first, then the second scene, the callback, the host and last the scene itself.
TEST(Teardown, OwnedObjectsGoInOrderBeforeTheHostAndTheScene) {
    Trace trace;
    // A custom deleter notes the moment the last reference to the host is dropped, with no need
    // for a class derived from UIHost.
    auto host = std::shared_ptr<UIHost>(new UIHost, [&trace](UIHost* h) {
        trace.gone.push_back("host");
        delete h;
    });
    // The shared pointer is moved into the application below, so this weak one is the way left to
    // see whether the host is gone.
    std::weak_ptr<UIHost> watch = host;
    auto* xml1 = new XMLNode;
    auto* xml2 = new XMLNode;
    // One reference is for the application and one for the test. After teardown the count must be
    // 1, and the test's own reference keeps the nodes alive so that it can be read; the two
    // releases at the end drop it.
    xml1->refs = xml2->refs = 2;
    std::vector<std::string> expected;
    {
        auto app = std::make_unique<QuaI>(std::move(host), QuaIPrefs{});
        app->AttachScratch(new ScratchFake(trace, "scene"));
        QuaI::Owned& o = app->owned;
        for (int m = 0; m < 2; ++m) {
            o.meshGeoms.push_back(std::make_unique<Fake>(trace, "mesh" + std::to_string(m)));
            expected.push_back("mesh" + std::to_string(m));
        }
        o.firstXml = xml1;
        o.solver = std::make_unique<Fake>(trace, "solver");
        o.uiResources = std::make_unique<Fake>(trace, "ui");
        expected.insert(expected.end(), {"solver", "ui"});
        for (int g = 0; g < 3; ++g)
            for (int b = 0; b < 5; ++b) {
                std::string name = "group" + std::to_string(g) + "." + std::to_string(b);
                o.bitmapGroups[g][b] = std::make_unique<Fake>(trace, name);
                expected.push_back(name);
            }
        for (int b = 0; b < 3; ++b) {
            o.bitmaps[b] = std::make_unique<Fake>(trace, "bitmap" + std::to_string(b));
            expected.push_back("bitmap" + std::to_string(b));
        }
        o.secondScene = std::make_unique<Scene>();
        // A Scene leaves no note of its own, so its scratch object reports for it. The main
        // scene's scratch does the same.
        o.secondScene->AttachScratch(new ScratchFake(trace, "second scene"));
        o.secondXml = xml2;
        Noted noted(trace);
        o.callback = [noted] { (void)noted; };
        noted.armed = false;
        expected.insert(expected.end(), {"second scene", "callback", "host", "scene"});
        // Storing the callback makes and destroys armed copies on the way, each leaving an entry.
        // They are dropped here so that the trace starts with the teardown.
        trace.gone.clear();
    }
    EXPECT_EQ(trace.gone, expected);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(xml1->refs, 1);
    EXPECT_EQ(xml2->refs, 1);
    xml1->Release();
    xml2->Release();
}

// Teardown has to cope with empty owned members and with no host at all. A host that someone else
// still holds must not be destroyed along with the application.
TEST(Teardown, AnObjectThatNeverOpenedASceneHasNothingToRelease) {
    std::weak_ptr<UIHost> watch;
    auto host = std::make_shared<UIHost>();
    watch = host;
    { QuaI app(host, QuaIPrefs{}); }
    EXPECT_FALSE(watch.expired()) << "the host lives on while others hold it";
    { QuaI bare; }
}

// Creating the layout again replaces the one before instead of adding a second, so there is one
// "Splash" child after two calls. The replacement is a new preset with its own id, which is how
// the undo check tells the two apart.
TEST_F(ProjectTest, TheSplashLayoutIsMadeAnew) {
    CreateSplashLayout(*app);
    CreateSplashLayout(*app);
    EXPECT_STREQ(app->layoutName.CStr(), "Splash");
    EXPECT_EQ(NewestChange(), "Create splash layout");
    WFPreset* layouts = store->FindOrAddNamed(store->CurrentComplete(3), "Viewport Layouts", "Viewport Layouts");
    ASSERT_NE(layouts, nullptr);
    int splash = 0;
    for (int i = 0; i < layouts->ChildCount(); ++i)
        if (std::string(layouts->Child(i)->Name()) == "Splash") {
            ++splash;
            EXPECT_STREQ(layouts->Child(i)->Type(), "ViewLayout");
        }
    EXPECT_EQ(splash, 1);
    // Undoing the second creation brings back the first one.
    const int64_t second = layouts->Child(layouts->ChildCount() - 1)->Uid();
    store->Undo(0);
    ASSERT_GE(layouts->FindChildByName("Splash"), 0);
    EXPECT_NE(layouts->Child(layouts->FindChildByName("Splash"))->Uid(), second);
}

}  // namespace
