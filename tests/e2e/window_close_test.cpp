// The program pro_dorva with a display, on a virtual X server of the test's own: the start
// shows the taskbar entry titled "Server 1.0"; closing the main window of a server without
// objects ends it at once, without a question, with exit code 0, in both serving modes; with a
// live object the closing question comes first, and No keeps the server serving.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/dorva_client.h"
#include "platform/ui/testing/xvfb.h"
#include "tests/e2e/server_process.h"
#include "tests/support/fbtest.h"

namespace {

constexpr char kTitle[] = "Server 1.0";
constexpr char kClosingQuestionCaption[] = "COM Server Warning";

constexpr char kServerWithWindow[] =
    "[server]\nHeadless = no\nRuntimeDir = run\n"
    "[registry]\nStore = registry.db\n";

xcb_atom_t Atom(xcb_connection_t* x, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(reply);
  return atom;
}

std::string TextProperty(xcb_connection_t* x, xcb_window_t window, xcb_atom_t property) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      x, xcb_get_property(x, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
  std::string text;
  if (reply != nullptr) {
    text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                static_cast<size_t>(xcb_get_property_value_length(reply)));
    free(reply);
  }
  return text;
}

// A client of the test's X server that finds the server's top-level window by its name and
// asks it to close the way a window manager does.
class Display {
 public:
  Display() : x_(xcb_connect(nullptr, nullptr)) {}
  ~Display() { xcb_disconnect(x_); }

  bool Connected() const { return xcb_connection_has_error(x_) == 0; }

  // The top-level window whose _NET_WM_NAME (Qt's UTF-8 title) is `name`; 0 when none.
  xcb_window_t FindWindow(const std::string& name) {
    const xcb_atom_t net_wm_name = Atom(x_, "_NET_WM_NAME");
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x_, xcb_query_tree(x_, root), nullptr);
    xcb_window_t found = 0;
    if (tree != nullptr) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
        if (TextProperty(x_, children[i], net_wm_name) == name) found = children[i];
      }
      free(tree);
    }
    return found;
  }

  void AskToClose(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom(x_, "WM_PROTOCOLS");
    event.data.data32[0] = Atom(x_, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(x_);
  }

 private:
  xcb_connection_t* x_;
};

class WindowCloseTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!ui::test::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    std::string error;
    ASSERT_TRUE(xvfb_.Start(&error)) << error;
    display_ = std::make_unique<Display>();
    ASSERT_TRUE(display_->Connected());
  }

  // The top-level window named `name`, once it shows; 0 when the server ends first or it does
  // not show within the bound.
  xcb_window_t WaitForWindow(e2e::ServerProcess& server, const std::string& name) {
    xcb_window_t window = 0;
    e2e::WaitFor([&] {
      window = display_->FindWindow(name);
      return window != 0 || server.Ended();
    });
    return window;
  }

  ui::test::XvfbServer xvfb_;
  std::unique_ptr<Display> display_;
};

TEST_F(WindowCloseTest, ClosingWithoutObjectsEndsTheServerWithZero) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-Embedding"}}) {
    const std::string label = testing::PrintToString(args);
    fbtest::TestDatabase installation(fbtest::Options().NoFile().Settings(kServerWithWindow));
    e2e::ServerProcess server(installation, args, xvfb_.Display());
    ASSERT_TRUE(server.Started()) << label;
    // The minimized start: the window carries the application title as its taskbar text.
    const xcb_window_t window = WaitForWindow(server, kTitle);
    ASSERT_NE(window, 0u) << label << server.Stderr();
    display_->AskToClose(window);
    EXPECT_EQ(server.Wait(), 0) << label;
    // Qt may note its own environment on standard error; no box was asked for.
    EXPECT_EQ(server.Stderr().find("COM Server Warning"), std::string::npos) << label;
    EXPECT_EQ(server.Stderr().find("Application Error"), std::string::npos) << label;
  }
}

TEST_F(WindowCloseTest, ClosingWithALiveObjectAsksFirstAndNoKeepsServing) {
  fbtest::TestDatabase installation(fbtest::Options().NoFile().Settings(kServerWithWindow));
  e2e::ServerProcess server(installation, {}, xvfb_.Display());
  ASSERT_TRUE(server.Started());
  const xcb_window_t window = WaitForWindow(server, kTitle);
  ASSERT_NE(window, 0u) << server.Stderr();
  std::unique_ptr<client::DorvaProxy> object = client::ActivateLocal(installation.Settings());

  display_->AskToClose(window);
  const xcb_window_t question = WaitForWindow(server, kClosingQuestionCaption);
  ASSERT_NE(question, 0u) << server.Stderr();
  // Closing the box is its escape answer, No: the window stays and the object still answers.
  display_->AskToClose(question);
  EXPECT_TRUE(e2e::WaitFor([&] { return display_->FindWindow(kClosingQuestionCaption) == 0; }));
  EXPECT_NE(object->AS_GetProviderNames().Type(), com::VT_EMPTY);
  EXPECT_FALSE(server.Ended());

  // Once the object is gone, closing ends the server. Its thread ends just after the release
  // has returned, so a question that still comes meanwhile is answered No and the close repeated.
  object.reset();
  EXPECT_TRUE(e2e::WaitFor([&] {
    if (server.Ended()) return true;
    const xcb_window_t asked = display_->FindWindow(kClosingQuestionCaption);
    display_->AskToClose(asked != 0 ? asked : window);
    return false;
  }));
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
