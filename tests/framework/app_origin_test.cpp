/*
 * Checks which addresses count as the app's own and where a navigation may go. A page name becomes
 * an app URL, a URI is tested for the app's scheme and host, and a navigation request is judged as
 * allow, refuse or open outside. The last test takes addresses on to the URL opener, using a fake
 * that records what it was handed and can be told to fail. The tests share no state.
 */
#include "framework/app_origin.h"

#include <gtest/gtest.h>

#include "framework/outside_links.h"
#include "platform/fake/fake_url_opener.h"

namespace qv::fw {
namespace {

TEST(AppOrigin, OnlyTheAppsOwnSchemeAndHost) {
  // One slash joins host and page whether or not the name brings its own, and a full URL passes
  // through unchanged.
  EXPECT_EQ(page_url("index.html"), "qvapp://localhost/index.html");
  EXPECT_EQ(page_url("/overlay.html"), "qvapp://localhost/overlay.html");
  EXPECT_EQ(page_url("http://127.0.0.1:9/x"), "http://127.0.0.1:9/x");
  for (const char* uri : {"qvapp://localhost/index.html", "qvapp://localhost", "QVAPP://localhost/",
                          "qvapp://localhost?x", "qvapp://localhost#y"}) {
    EXPECT_TRUE(is_app_origin(uri)) << uri;
  }
  // The host has to end right after "localhost", at the end of the text or at "/", "?" or "#". A
  // plain prefix test would accept "localhost.evil", and a port makes it another origin too.
  for (const char* uri : {"qvapp://localhost.evil/", "qvapp://localhost:80/", "qvapp://other/",
                          "http://localhost/", "about:blank", "", "qvapp:/localhost/"}) {
    EXPECT_FALSE(is_app_origin(uri)) << uri;
  }
}

TEST(Navigation, StaysHomeAndSendsMarkedLinksToTheBrowser) {
  struct Case {
    NavigationRequest request;
    NavigationVerdict verdict;
  };
  const auto nav = [](std::string uri) {
    NavigationRequest r;
    r.uri = std::move(uri);
    r.initial_url = "qvapp://localhost/index.html";
    return r;
  };
  // Builds the one shape that may leave the app: a real link click, made by the user, that asks
  // for a new window. Cases then change one part at a time to show that it matters.
  const auto click = [&](std::string uri, std::string target, bool modifier = false) {
    NavigationRequest r = nav(std::move(uri));
    r.new_window = true;
    r.link_click = true;
    r.user_gesture = true;
    r.target = std::move(target);
    r.modifier_held = modifier;
    return r;
  };
  NavigationRequest scripted_open = click("https://example.com/", "_blank");
  scripted_open.link_click = false;
  scripted_open.user_gesture = false;
  // The URI equals the request's own initial URL, which is why an address outside the app scheme
  // is allowed here.
  NavigationRequest outside_page = nav("http://127.0.0.1:8/p");
  outside_page.initial_url = "http://127.0.0.1:8/p";
  const Case cases[] = {
      {nav("qvapp://localhost/overlay.html"), NavigationVerdict::allow},
      {nav("about:blank"), NavigationVerdict::allow},
      {nav("https://example.com/"), NavigationVerdict::refuse},
      {nav("file:///etc/passwd"), NavigationVerdict::refuse},
      {nav("data:text/html,x"), NavigationVerdict::refuse},
      {outside_page, NavigationVerdict::allow},  // what the native side itself loaded
      {click("https://example.com/", "_blank"), NavigationVerdict::open_outside},
      {click("http://example.com/", "_blank"), NavigationVerdict::open_outside},
      {click("mailto:a@b.c", "_blank"), NavigationVerdict::refuse},
      {click("javascript:alert(1)", "_blank"), NavigationVerdict::refuse},
      {click("https://example.com/", ""), NavigationVerdict::refuse},
      {click("https://example.com/", "_blank", true), NavigationVerdict::refuse},
      {scripted_open, NavigationVerdict::refuse},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decide_navigation(c.request), c.verdict) << c.request.uri << " " << c.request.target;
  }
}

// A link leaves the app only through the opener the framework was given, and
// only as a web address; the opener's own failure comes back as it said it.
TEST(OutsideLinks, OnlyWebAddressesReachTheOpenerGiven) {
  FakeUrlOpener urls;
  for (const char* url : {"https://example.com/a", "HTTP://example.com/b"}) {
    EXPECT_TRUE(open_in_browser(urls, url).has_value()) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "qvapp://localhost/", ""}) {
    EXPECT_EQ(open_in_browser(urls, url), std::unexpected(std::string("unsupported scheme")))
        << url;
  }
  // The list holds just the two web addresses, so the refused ones were turned away before the
  // opener was called. The upper-case scheme is matched without regard to case but handed on as
  // written.
  EXPECT_EQ(urls.opened(),
            (std::vector<std::string>{"https://example.com/a", "HTTP://example.com/b"}));
  urls.fail_with("no handler for https");
  EXPECT_EQ(open_in_browser(urls, "https://example.com/c"),
            std::unexpected(std::string("no handler for https")));
}

}  // namespace
}  // namespace qv::fw
