/*
 * Tests for the XML handling of peer messages. CSoupXml writes device requests and turns device
 * replies into events; SoupEvents records those events as text. WithinPeerXmlDepth and PeerXmlText
 * bound the nesting and size of text before it is parsed, and the deep-message tests check that
 * too deep messages are dropped whole. The element search is checked for its traversal order.
 * LumoTest drives CLumoXml with cloud datagrams: hole and relay requests run on another thread
 * while the test feeds answers, and device-ready and hole events reach registered callbacks.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "p2p/device_probe.h"
#include "p2p/lumo_xml.h"
#include "p2p/peer_xml.h"
#include "p2p/soup_xml.h"
#include "p2p/tests/p2p_fixture.h"
#include "p2p/xml_search.h"
#include "platform/net/address.h"

namespace crnat {
namespace {

TEST(CSoupXml, WritesTheDeviceMessages) {
  // Attribute values are escaped: '"' becomes &quot;, '<' becomes &lt; and '&' becomes &amp;.
  EXPECT_EQ(CSoupXml::AuthText("ad\"m", "p<w&"),
            "<SOUP version=\"1.0\"><auth usr=\"ad&quot;m\" psw=\"p&lt;w&amp;\"/></SOUP>");
  EXPECT_EQ(CSoupXml::DevInfoText(), "<SOUP version=\"1.0\"><devinfo camcnt=\"\"/></SOUP>");
  EXPECT_EQ(CSoupXml::PtzText(1, 11, -2, 5, 42).value(),
            "<SOUP version=\"1.0\"><ptz chl=\"1\" act=\"zoom_i\" param1=\"-2\" param2=\"5\" "
            "ticket=\"42\"/></SOUP>");
  // These action codes give no message at all, so a caller can tell that nothing is to be sent.
  for (int action : {-1, 4, 5, 6, 7, 16, 26}) EXPECT_FALSE(CSoupXml::PtzText(1, action, 0, 0, 0)) << action;
  EXPECT_EQ(CSoupXml::StreamText(2, 1, false),
            "<SOUP version=\"1.0\"><streamreq ch=\"vin2\" stream=\"stream1\" opt=\"stop\"/></SOUP>");
  EXPECT_EQ(CSoupXml::VconCreateText(9, "http", 80, 4096),
            "<SOUP version=\"1.1\"><vcon cmd=\"create\" id=\"9\" app=\"http\" port=\"80\" "
            "bufsz=\"4096\"/></SOUP>");
  const std::string text = "<SOUP version=\"1.1\"><vcon cmd=\"data\" id=\"7\" length=\"3\"/></SOUP>";
  // A data message is the XML text, one zero byte, then the payload: the text's size plus 1 plus 3
  // bytes here.
  const auto data = CSoupXml::VconDataMessage(7, 3, "xyz");
  ASSERT_EQ(data.size(), text.size() + 4);
  EXPECT_EQ(std::string(data.begin(), data.begin() + static_cast<long>(text.size())), text);
  EXPECT_EQ(data[text.size()], 0);
  EXPECT_EQ(std::string(data.end() - 3, data.end()), "xyz");
  EXPECT_EQ(CSoupXml::VconDestroyText(9), "<SOUP version=\"1.1\"><vcon cmd=\"destroy\" id=\"9\"/></SOUP>");
  EXPECT_EQ(CSoupXml::VconEventText("e"), "<SOUP version=\"1.1\"><vcon cmd=\"event\" ename=\"e\"/></SOUP>");
}

// Every event a reply raised, as text.
struct SoupEvents {
  std::vector<std::string> seen;
  CSoupXml soup;
  // The same handler is set for events 0 to 3, with this as the user pointer, so a SoupEvents must
  // stay where it was built.
  SoupEvents() {
    for (int e = 0; e < 4; ++e) {
      soup.SetProtocolEvent(e, [](int event, void* payload, unsigned, void* user) {
        auto* self = static_cast<SoupEvents*>(user);
        if (event == CSoupXml::kEventAuth) {
          self->seen.push_back("auth " + std::to_string(static_cast<CSoupXml::AuthReply*>(payload)->error));
        } else if (event == CSoupXml::kEventVconData) {
          const auto* v = static_cast<CSoupXml::VconData*>(payload);
          self->seen.push_back("vcon " + std::string(reinterpret_cast<const char*>(v->data), static_cast<std::size_t>(v->length)));
        } else {
          // Event 1 carries the camera count, and the remaining event carries the PTZ error code.
          self->seen.push_back((event == 1 ? "cams " : "ptz ") + std::to_string(*static_cast<int*>(payload)));
        }
        return 0;
      }, this);
    }
  }
  // Clears the last results so that each call returns only the events of one message.
  std::vector<std::string> Feed(const std::string& message) {
    seen.clear();
    soup.DataProc(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    return seen;
  }
};

TEST(CSoupXml, ReadsRepliesIntoEvents) {
  using V = std::vector<std::string>;
  const std::string z(1, '\0');
  struct Case {
    const char* name;
    std::string message;
    V events;
  };
  // A missing error attribute reads as 0 for auth but -1 for ptz, and a camera count out of range
  // reads as 0. Events are raised in document order, even when nested. A vcon data payload must
  // follow a zero byte and fit the given length; extra bytes are ignored, and any other form
  // raises nothing.
  const Case cases[] = {
      {"refused", "<SOUP><auth usr=\"a\" psw=\"b\" error=\"1\"/></SOUP>", V{"auth 1"}},
      {"accepted", "<SOUP><auth usr=\"a\"/></SOUP>", V{"auth 0"}},
      {"cameras", "<SOUP><devinfo camcnt=\"8\"/></SOUP>", V{"cams 8"}},
      {"cameras out of range", "<SOUP><devinfo camcnt=\"99999\"/></SOUP>", V{"cams 0"}},
      {"ptz without error", "<SOUP><ptz/></SOUP>", V{"ptz -1"}},
      {"two in order", "<SOUP><ptz error=\"0\"/><x><auth error=\"0\"/></x></SOUP>", V{"ptz 0", "auth 0"}},
      {"not soup", "<lumo><auth error=\"0\"/></lumo>", V{}},
      {"broken xml", "<SOUP><auth error=\"0\"", V{}},
      {"vcon data", "<SOUP><vcon cmd=\"data\" id=\"1\" length=\"3\"/></SOUP>" + z + "abcde", V{"vcon abc"}},
      {"vcon data exact", "<SOUP><vcon cmd=\"data\" length=\"2\"/></SOUP>" + z + "ab", V{"vcon ab"}},
      {"vcon length beyond", "<SOUP><vcon cmd=\"data\" length=\"3\"/></SOUP>" + z + "ab", V{}},
      {"vcon negative", "<SOUP><vcon cmd=\"data\" length=\"-1\"/></SOUP>" + z + "ab", V{}},
      {"vcon no zero", "<SOUP><vcon cmd=\"data\" length=\"1\"/></SOUP>ab", V{}},
      {"vcon no length", "<SOUP><vcon cmd=\"data\"/></SOUP>" + z + "ab", V{}},
  };
  SoupEvents events;
  for (const Case& c : cases) EXPECT_EQ(events.Feed(c.message), c.events) << c.name;
  const std::string other = "<lumo/>";
  // A message whose root is not SOUP returns 1, and an event index of 4 is refused with 2.
  EXPECT_EQ(events.soup.DataProc(reinterpret_cast<const std::uint8_t*>(other.data()), other.size()), 1);
  EXPECT_EQ(events.soup.SetProtocolEvent(4, nullptr, nullptr), 2);
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Wraps inner in levels nested <a> elements, so the result is levels deep plus whatever depth
// inner adds.
std::string Nest(int levels, std::string_view inner = "") {
  return Repeat("<a>", levels) + std::string(inner) + Repeat("</a>", levels);
}

TEST(PeerXml, CountsNestingTheWayTheParserReadsIt) {
  struct Case {
    const char* name;
    std::string text;
    bool within;
  };
  // Depth counts open elements. An empty element is one level while it is open, so it may not sit
  // at kMaxPeerXmlDepth. Declarations, comments and CDATA add nothing. Any '<' inside a quoted
  // value, or a quote that does not follow '=', is refused. Text cut off mid-tag is judged on the
  // depth reached so far.
  const Case cases[] = {
      {"the protocol's three levels", "<lumo><head><cmd>21101</cmd></head></lumo>", true},
      {"the deepest allowed", Nest(kMaxPeerXmlDepth), true},
      {"one more", Nest(kMaxPeerXmlDepth + 1), false},
      {"an empty element one level deeper", Nest(kMaxPeerXmlDepth, "<b/>"), false},
      {"an empty element at the deepest level", Nest(kMaxPeerXmlDepth - 1, "<b/>"), true},
      {"siblings do not add up", "<r>" + Repeat("<a><b/></a>", 200) + "</r>", true},
      {"empty elements do not nest", "<r>" + Repeat("<b x=\"1\" />", 200) + "</r>", true},
      {"declaration, comment and character data",
       "<?xml version=\"1.0\" encoding='UTF-8'?><!-- <a><a> --><r><![CDATA[<b><b>]]></r>", true},
      {"a password holding '=' and '>'", "<SOUP><auth usr=\"a\" psw=\"x=y\"/>x>y</SOUP>", true},
      {"closes hidden in a comment",
       Repeat("<a>", 10) + "<!--" + Repeat("</a>", 10) + "-->" + Repeat("<a>", 10), false},
      {"closes hidden in character data",
       Repeat("<a>", 10) + "<![CDATA[" + Repeat("</a>", 10) + "]]>" + Repeat("<a>", 10), false},
      {"a '>' inside a quoted value", Repeat("<a>", 10) + "<b c=\"x>" + Repeat("</a>", 10) + "\">", false},
      {"a '<' inside a quoted value", "<r><b c=\"<a>\"/></r>", false},
      {"a quote not after '='", "<?xml a\"b version=\"c>" + Repeat("</a>", 10) + "\"?>", false},
      {"a declaration value that starts another", "<?xml foo=\"a version=\" b>" + Repeat("</a>", 9) + "\"?>",
       false},
      {"closes before opens", "</a><a></a>", false},
      {"cut off inside a tag", "<a><b c=\"1", true},
      {"cut off inside a comment", "<a><!-- <b>", true},
      {"cut off at the deepest level", Repeat("<a>", kMaxPeerXmlDepth) + "<b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WithinPeerXmlDepth(c.text), c.within) << c.name;
}

TEST(PeerXml, TextEndsAtTheZeroByteAndHasABound) {
  // The bound applies only to the text before the zero byte: 7 bytes here, while the buffer holds
  // 308.
  const std::string with_data = std::string("<SOUP/>\0", 8) + Repeat("<a>", 100);
  EXPECT_EQ(PeerXmlText(with_data.data(), with_data.size(), 16).value_or("none"), "<SOUP/>");
  // "<r>" plus kMaxPeerXmlBytes - 7 characters plus "</r>" is exactly kMaxPeerXmlBytes, so one
  // more byte crosses the bound.
  const std::string full = "<r>" + std::string(kMaxPeerXmlBytes - 7, 'x') + "</r>";
  ASSERT_EQ(full.size(), kMaxPeerXmlBytes);
  EXPECT_TRUE(PeerXmlText(full.data(), full.size(), kMaxPeerXmlBytes));
  const std::string over = full + " ";
  EXPECT_FALSE(PeerXmlText(over.data(), over.size(), kMaxPeerXmlBytes));
}

// Enough levels to overflow the stack of the thread that parses, were they parsed.
const std::string kDeep = Repeat("<a>", 200000);

TEST(PeerXml, DeepMessagesOfDeviceServerAndProbeAreRefusedUnparsed) {
  SoupEvents events;
  // The whole message is refused before parsing, so even the valid auth reply ahead of the deep
  // part raises nothing.
  EXPECT_EQ(events.Feed("<SOUP><auth error=\"0\"/>" + kDeep), std::vector<std::string>{});
  // Within the size bound, but one level too deep: the reply before it is not read either.
  const std::string nested = "<SOUP><auth error=\"0\"/>" + Nest(kMaxPeerXmlDepth) + "</SOUP>";
  EXPECT_EQ(events.Feed(nested), std::vector<std::string>{});
  const std::string allowed = "<SOUP><auth error=\"0\"/>" + Nest(kMaxPeerXmlDepth - 1) + "</SOUP>";
  EXPECT_EQ(events.Feed(allowed), std::vector<std::string>{"auth 0"});

  // The probe answer carries 3000 levels after its HTTP header, and the whole answer is refused.
  const std::string probe = "HTTP/1.1 200 OK\r\n\r\n<d><vin0 stream=\"3\"/>" + kDeep.substr(0, 9000);
  EXPECT_EQ(ReadProbeAnswer(probe).kind, ProbeVerdict::kRefused);
}

TEST(CSoupXml, PtzWithoutSessionIsRefused) {
  CSoupXml soup;
  // Without a session, PtzCtrl returns -1 before anything is sent.
  EXPECT_EQ(soup.PtzCtrl(0, 0, true, 0, 0), -1);
}

TEST(XmlSearch, WalksTheRootsSubtreeInDocumentOrder) {
  TiXmlDocument doc;
  doc.Parse("<r><a k=\"1\"><b k=\"2\"/><a k=\"2\"/></a><c k=\"2\"><a/></c></r>");
  const TiXmlElement* a = doc.RootElement()->FirstChildElement("a");
  // Drains a task, then checks that a finished task keeps returning null.
  auto names = [](std::unique_ptr<_tagTraversalTask> t) {
    std::string out;
    while (const TiXmlElement* e = FindNextElement(t.get())) out += e->Value();
    EXPECT_EQ(FindNextElement(t.get()), nullptr);
    return out;
  };
  // Pre-order in document order: r, a, b, the inner a, c, then its a. Filtering by k="2" skips the
  // outer a, whose k is 1.
  EXPECT_EQ(names(StartTaskTraversal(doc.RootElement())), "rabaca");
  EXPECT_EQ(names(StartTaskByName(doc.RootElement(), "a")), "aaa");
  EXPECT_EQ(names(StartTaskByAttr(doc.RootElement(), "k", "2")), "bac");
  // Starting from an inner element stays within its subtree and does not go on to c.
  EXPECT_EQ(names(StartTaskTraversal(a)), "aba");  // the root's siblings are not visited
}

class LumoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Gives cloud requests a short wait, so unanswered requests end quickly.
    timings_.cloud_wait_ms = 100;
    server_ = platform::net::MakeAddress(*platform::net::ParseIPv4("127.0.0.2"), 6000);
    lumo_.SetServer(server_);
    ASSERT_EQ(cv_p2p_init(&p2p_test::RecordingTable()), 0);
    p2p_test::Recorded().Clear();
  }
  void TearDown() override { cv_p2p_exit(); }
  // Wraps the text as one received datagram from `from`, and reports whether CLumoXml marked it
  // dropped.
  int Feed(const std::string& text, const sockaddr_in& from, int* drop = nullptr) {
    std::vector<std::uint8_t> buf(text.begin(), text.end());
    CRudpSession::ReceiveInfo info{buf.data(), static_cast<int>(buf.size()), &from, sizeof from,
                                   static_cast<int>(buf.size()), buf.data(), 0};
    const int r = lumo_.DataProc(&info);
    if (drop != nullptr) *drop = info.drop;
    return r;
  }
  // Feeds the server's `answer` until the request `pending` has returned: an answer that comes
  // before the request has begun is cleared by it, and nothing tells the test when it began.
  template <class T>
  T AnswerUntilDone(std::future<T>& pending, const std::string& answer) {
    do {
      Feed(answer, server_);
    } while (pending.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready);
    return pending.get();
  }

  // Members are built in declaration order: timings_ before session_, and session_ before lumo_,
  // since each constructor takes the one before it.
  Timings timings_ = p2p_test::ScaledTimings();
  CRudpSession session_{timings_};
  CLumoXml lumo_{&session_, timings_};
  sockaddr_in server_{};
};

TEST_F(LumoTest, HoleAnswerCountsOnlyFromTheServerAsked) {
  auto pending = std::async(std::launch::async, [this] { return lumo_.HoleReq("55", 9); });
  const std::string answer =
      "<lumo><head><cmd>21101</cmd></head><dvrip>127.0.0.9</dvrip><dvrport>7001</dvrport></lumo>";
  auto stranger = server_;
  stranger.sin_port = htons(6001);
  int drop = 0;
  // An answer from the right address but port 6001 is consumed yet dropped, and does not complete
  // the request.
  EXPECT_EQ(Feed(answer, stranger, &drop), 0);
  EXPECT_EQ(drop, 1);
  EXPECT_EQ(Feed(answer, server_), 0);
  const auto got = AnswerUntilDone(pending, answer);
  EXPECT_EQ(platform::net::ToString(in_addr{got.ip}), "127.0.0.9");
  EXPECT_EQ(got.port, 7001);
  EXPECT_EQ(got.error, 0);
}

TEST_F(LumoTest, ErrorAnswerEndsAWaitingHoleRequestAndReportsTheCode) {
  auto pending = std::async(std::launch::async, [this] { return lumo_.HoleReq("55", 9); });
  // An error answer, cmd 21100 with ecode 4, ends the hole request with error 4 and no address.
  const auto got = AnswerUntilDone(
      pending, "<lumo><head><cmd>21100</cmd></head><errcmd>20101</errcmd><ecode>4</ecode></lumo>");
  EXPECT_EQ(got.error, 4);
  EXPECT_EQ(got.ip, 0u);
  // Each answer fed is reported, however many it took to meet the request.
  const auto errors = p2p_test::Recorded().Errors();
  ASSERT_FALSE(errors.empty());
  for (const auto& e : errors) EXPECT_EQ(e, "errno = 4, device offline");
}

TEST_F(LumoTest, UnansweredRequestGivesAnEmptyAnswer) {
  // Nobody answers, so TurnReq returns a zeroed answer after the wait, and WaitForReadySignal
  // gives -1.
  const auto relay = lumo_.TurnReq("55");
  EXPECT_EQ(relay.relay_ip, 0u);
  EXPECT_EQ(relay.relay_port, 0);
  EXPECT_EQ(lumo_.WaitForReadySignal(), -1);
}

TEST_F(LumoTest, RelayAnswerSplitsTheTurnServerText) {
  auto pending = std::async(std::launch::async, [this] { return lumo_.TurnReq("55"); });
  const auto got = AnswerUntilDone(
      pending, "<lumo><head><cmd>21011</cmd></head><dvrip>127.0.0.5</dvrip><dvrport>80</dvrport>"
               "<turnserver>127.0.0.6:7000</turnserver></lumo>");
  EXPECT_EQ(platform::net::ToString(in_addr{got.relay_ip}), "127.0.0.6");
  EXPECT_EQ(got.relay_port, 7000);
  EXPECT_EQ(got.device_port, 80);
}

TEST_F(LumoTest, OnlyCloudMessagesAreConsumed) {
  std::string rudp = "\x34\x12\x9A\xFF";
  rudp.append(28, '\0');
  int drop = 0;
  // A datagram that is not cloud XML returns -1 and stays undropped, so it is left for another
  // handler.
  EXPECT_EQ(Feed(rudp, server_, &drop), -1);
  EXPECT_EQ(drop, 0);
  // Broken cloud XML is still consumed: it returns 0 and is dropped.
  EXPECT_EQ(Feed("<lumo><broken", server_, &drop), 0);
  EXPECT_EQ(drop, 1);
}

TEST_F(LumoTest, DeepCloudMessageIsConsumedUnparsed) {
  // Static because a captureless lambda is needed for the plain function-pointer callback.
  static int raised = 0;
  raised = 0;
  lumo_.SetEventProc(CLumoXml::kEventReady, [](int, void*, int, void*) { return ++raised; }, nullptr);
  int drop = 0;
  EXPECT_EQ(Feed("<lumo><head><cmd>21102</cmd></head><random>3</random>" + kDeep, server_, &drop), 0);
  EXPECT_EQ(drop, 1);
  // The lumo root plus Nest's kMaxPeerXmlDepth is one level too deep, so even this ready message
  // raises no event.
  const std::string within = "<lumo><head><cmd>21102</cmd></head><random>3</random>" +
                             Nest(kMaxPeerXmlDepth) + "</lumo>";
  EXPECT_EQ(Feed(within, server_), 0);
  EXPECT_EQ(raised, 0);
  EXPECT_EQ(Feed("<lumo><head><cmd>21102</cmd></head><random>3</random></lumo>", server_), 0);
  EXPECT_EQ(raised, 1);
}

TEST_F(LumoTest, DeviceReadyAndHolePacketRaiseTheirEvents) {
  static std::vector<std::string> seen;
  seen.clear();
  auto record = [](int event, void* payload, int, void*) {
    seen.push_back(std::to_string(event) + ":" + std::to_string(*static_cast<int*>(payload)));
    return 0;
  };
  lumo_.SetEventProc(CLumoXml::kEventReady, record, nullptr);
  lumo_.SetEventProc(CLumoXml::kEventHoleFromDevice, record, nullptr);
  auto device = platform::net::MakeAddress(*platform::net::ParseIPv4("127.0.0.7"), 9999);
  // A missing random value reads as -1. A ready message from the device's address is ignored,
  // while the hole packet, cmd 30101, is taken from the device.
  Feed("<lumo><head><cmd>21102</cmd></head><random>33</random></lumo>", server_);
  Feed("<lumo><head><cmd>21102</cmd></head></lumo>", server_);
  Feed("<lumo><head><cmd>21102</cmd></head><random>34</random></lumo>", device);  // not the server
  Feed("<lumo><head><cmd>30101</cmd></head><random>12</random></lumo>", device);
  EXPECT_EQ(seen, (std::vector<std::string>{"0:33", "0:-1", "1:12"}));
}

}  // namespace
}  // namespace crnat
