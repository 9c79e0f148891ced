/*
 * Checks what a page may send to the application and what goes back to it. read_message() turns
 * text into a call or, when it refuses, into the id to answer with; accepts_call() judges the
 * sender by address and window label; reply_text() and event_text() build the JSON for the page.
 * The tests feed in plain values, with no window or page around them.
 */
#include "quorel_desktop_lib/page_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace quorel_desktop_lib::page_bridge;

// Gives valid JSON with exactly `depth` levels of arrays.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(PageMessage, ReadsTheCallOfAPage) {
    const auto message = read_message(R"({"cmd":"update_prefs","args":{"changes":{"paused":true}},"id":7})");
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->cmd, "update_prefs");
    EXPECT_EQ(message->args, Json::parse(R"({"changes":{"paused":true}})"));
    EXPECT_EQ(message->id, 7);

    // A missing id and an id of null read the same, and args may be an array as well as an object.
    for (const char* text : {R"({"args":[],"cmd":"get_prefs"})", R"({"args":[],"cmd":"get_prefs","id":null})"}) {
        const auto without_id = read_message(text);
        ASSERT_TRUE(without_id.has_value()) << text;
        EXPECT_EQ(without_id->id, nullptr);
        EXPECT_EQ(without_id->args, Json::array());
    }
}

TEST(PageMessage, RefusesWhatIsNotACallWithTheIdItCouldRead) {
    struct Case {
        std::string text;
        Json id;
    };
    // The first four are refused for missing args, a missing cmd, a cmd that is no text and an
    // unknown key, but their id is a number or text and is returned. An object or array is no
    // usable id, and text that is not a JSON object has none, so those give null.
    const std::vector<Case> cases{
        {R"({"cmd":"get_prefs","id":1})", 1},
        {R"({"args":{},"id":"a"})", "a"},
        {R"({"cmd":3,"args":{},"id":2})", 2},
        {R"({"cmd":"x","args":{},"id":2,"extra":0})", 2},
        {R"({"cmd":"x","args":{},"id":{"no":1}})", nullptr},
        {R"({"cmd":"x","args":{},"id":[1]})", nullptr},
        {R"(["cmd","args"])", nullptr},
        {R"("text")", nullptr},
        {R"({"cmd":"x","args":)", nullptr},
        {"", nullptr},
    };
    for (const Case& one : cases) {
        const auto message = read_message(one.text);
        ASSERT_FALSE(message.has_value()) << one.text;
        EXPECT_EQ(message.error(), one.id) << one.text;
    }
}

TEST(PageMessage, HoldsNestingAndSizeToTheirLimits) {
    // The call's own object is the first level.
    // As deep as a library file may nest, and not one level deeper.
    static_assert(MAX_MESSAGE_DEPTH == 128);
    // The outer object and 127 arrays make 128 levels, which is still allowed; the next line makes
    // 129.
    const auto at_limit = read_message(R"({"cmd":"x","args":)" + nested(127) + "}");
    EXPECT_TRUE(at_limit.has_value());
    EXPECT_FALSE(read_message(R"({"cmd":"x","args":)" + nested(128) + "}").has_value());
    EXPECT_FALSE(read_message(nested(100'000)).has_value());

    const std::string head = R"({"cmd":"x","args":")";
    const std::string tail = R"("})";
    // The filler brings the whole text to exactly the limit, which is accepted. One more byte
    // below is refused.
    const std::string fits = head + std::string(MAX_MESSAGE_BYTES - head.size() - tail.size(), 'k') + tail;
    ASSERT_EQ(fits.size(), MAX_MESSAGE_BYTES);
    EXPECT_TRUE(read_message(fits).has_value());
    const std::string over = head + std::string(MAX_MESSAGE_BYTES - head.size() - tail.size() + 1, 'k') + tail;
    EXPECT_FALSE(read_message(over).has_value());
}

TEST(PageMessage, NestingSkipsBracketsInTexts) {
    // The escaped quote does not end the text, so its brackets stay uncounted. Only the object and
    // the two arrays of "b" remain, which makes 3.
    EXPECT_EQ(nesting_depth(R"({"a":"[[[{{{\"[[","b":[1,[2]]})", 100), 3u);
    EXPECT_EQ(nesting_depth("[[[[[[", 3), 4u); // stops once past the limit
    EXPECT_EQ(nesting_depth("\"[\"", 10), 0u);
}

// The check made on the application's side, alone: a page of our origin in
// a granted window, nothing else, however near it comes.
TEST(PageSender, OnlyOurPagesInGrantedWindowsCall) {
    const std::vector<std::string> granted{"settings", "onboarding"};
    struct Case {
        const char* uri;
        const char* label;
        bool accepted;
    };
    // The origin must match exactly: a port, a longer host name, capitals in the scheme or a
    // missing path are each enough to refuse. The label must be in the granted list too.
    const Case cases[] = {
        {"quorel://localhost/settings.html#general", "settings", true},
        {"quorel://localhost/onboarding.html", "onboarding", true},
        {"quorel://localhost/settings.html", "preview", false},
        {"quorel://localhost/settings.html", "", false},
        {"http://127.0.0.1:8000/settings.html", "settings", false},
        {"quorel://localhost.example/settings.html", "settings", false},
        {"quorel://localhost:80/settings.html", "settings", false},
        {"quorel://other/settings.html", "settings", false},
        {"quorel://localhost", "settings", false},
        {"QUOREL://localhost/settings.html", "settings", false},
        {"about:blank", "settings", false},
        {"", "settings", false},
    };
    for (const Case& c : cases) EXPECT_EQ(accepts_call(c.uri, c.label, granted), c.accepted) << c.uri << " " << c.label;
}

TEST(PageMessage, RepliesAndEventsAreJsonValues) {
    // Holds characters that need escaping in JSON or are awkward inside a script. Each must come
    // back unchanged after parsing.
    const std::string text = "\"\\\n\u2028</script>";
    EXPECT_EQ(Json::parse(reply_text(7, Json(text))),
              (Json{{"kind", "reply"}, {"id", 7}, {"ok", true}, {"value", text}}));
    EXPECT_EQ(Json::parse(reply_text("a", std::unexpected(text))),
              (Json{{"kind", "reply"}, {"id", "a"}, {"ok", false}, {"error", text}}));
    EXPECT_EQ(Json::parse(event_text("update-ready", Json(text))),
              (Json{{"kind", "event"}, {"event", "update-ready"}, {"payload", text}}));
    // Bytes that are not UTF-8 do not fail the answer.
    EXPECT_EQ(Json::parse(reply_text(1, std::unexpected(std::string("bad \xff byte"))))["error"], "bad \xEF\xBF\xBD byte");
}

} // namespace
