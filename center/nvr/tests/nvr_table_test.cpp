// NVR channel tables against the simulated NVR: read, edited and written back byte for byte;
// output commands; replies that lie about their size or content.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "center/nvr/nvr_channel_edit.h"
#include "center/nvr/nvr_link.h"
#include "testing/sim/nvr/sim_nvr.h"

namespace center::nvr {
namespace {

namespace proto = engine::protocol;
using namespace std::chrono_literals;

// Three cameras in a table of slot_count slots. The last field of each camera is its kind, and 100
// reads back as kNvrCameraKindDome.
sim::SimNvrOptions ThreeCameras(int slot_count = 16) {
  sim::SimNvrOptions o;
  o.capacity = slot_count;
  o.cameras = {{"door", "10.1.1.21", 5505, "admin", "pw1", 80},
               {"yard", "10.1.1.22", 5506, "root", "pw2", 100},
               {"gate", "10.1.1.23", 5507, "admin", "", 80}};
  return o;
}

// The body the NVR stores: the write message after its 6-byte header.
std::vector<std::uint8_t> TableBody(const proto::NvrChannelTable& table) {
  const auto message = proto::NvrTableWriteMessage(table);
  return std::vector<std::uint8_t>(message.begin() + 6, message.end());
}

TEST(NvrTable, QueryReadsTheTableAndAWriteGivesItBackByteForByte) {
  sim::SimNvr nvr(ThreeCameras());
  ASSERT_NE(nvr.port(), 0);
  // Connects, asks for the table and decodes it in one call; error kNone comes with a table.
  const NvrQueryResult result = QueryNvrTable("127.0.0.1", nvr.port());
  ASSERT_EQ(result.error, NvrQueryError::kNone);
  const proto::NvrChannelTable& table = *result.table;
  // count is the number of cameras, 3, while entries has one element per slot, 16.
  EXPECT_EQ(table.count, 3);
  ASSERT_EQ(table.entries.size(), 16u);
  EXPECT_EQ(proto::TextOf(table.entries[1].name), "yard");
  EXPECT_EQ(proto::TextOf(table.entries[1].address), "10.1.1.22");
  EXPECT_EQ(table.entries[1].port, 5506);
  EXPECT_EQ(proto::TextOf(table.entries[1].user), "root");
  EXPECT_EQ(table.entries[1].kind, proto::kNvrCameraKindDome);
  // Decoding and then encoding loses nothing: the body equals the NVR's stored bytes.
  EXPECT_EQ(TableBody(table), nvr.Table());

  NvrLink link;
  ASSERT_TRUE(link.Connect("127.0.0.1", nvr.port()));
  ASSERT_TRUE(link.SendTable(table));
  ASSERT_TRUE(nvr.WaitForWrites(1, 5s));
  const std::vector<std::uint8_t> written = nvr.Writes()[0];
  ASSERT_EQ(written.size(), 16u * 340 + 10);
  // Header of the write: two code bytes, two zero bytes, then the message length low byte first.
  // 16 × 340 + 10 = 5450 gives the bytes 74 and 21.
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.begin() + 6),
            (std::vector<std::uint8_t>{210, 214, 0, 0, static_cast<std::uint8_t>((16 * 340 + 10) & 0xFF),
                                       static_cast<std::uint8_t>((16 * 340 + 10) >> 8)}));
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + 6, written.end()), nvr.Table());
}

TEST(NvrTable, EditedTableIsWrittenWithTheClientsEntries) {
  sim::SimNvr nvr(ThreeCameras(4));
  NvrQueryResult result = QueryNvrTable("127.0.0.1", nvr.port());
  ASSERT_TRUE(result.table);
  proto::NvrChannelTable table = *result.table;
  const auto before = TableBody(table);
  // Delete empties the slot but keeps the count at 3; the next Add fills that slot rather than
  // appending.
  EXPECT_EQ(DeleteChannel(table, "10.1.1.22"), NvrEditResult::kDeleted);
  EXPECT_EQ(table.count, 3);
  EXPECT_EQ(DeleteChannel(table, "10.1.1.99"), NvrEditResult::kNotFound);
  const auto lobby = proto::MakeNvrChannelEntry("lobby", "10.1.1.30", 5505, "admin", "secret", 100);
  EXPECT_EQ(AddChannel(table, lobby), NvrEditResult::kFilledFree);  // the freed slot 1
  EXPECT_EQ(proto::TextOf(table.entries[1].name), "lobby");
  const auto renamed = proto::MakeNvrChannelEntry("front", "10.1.1.21", 5505, "admin", "x", 80);
  // An entry whose address is already present replaces that slot in place.
  EXPECT_EQ(AddChannel(table, renamed), NvrEditResult::kReplaced);
  EXPECT_EQ(proto::TextOf(table.entries[0].name), "front");
  // With no free slot and a new address, the entry is appended as the fourth, reaching capacity 4.
  EXPECT_EQ(AddChannel(table, proto::MakeNvrChannelEntry("new", "10.1.1.40", 1, "", "", 80)),
            NvrEditResult::kAppended);
  EXPECT_EQ(table.count, 4);
  // At capacity, a new address is refused with kFull.
  EXPECT_EQ(AddChannel(table, proto::MakeNvrChannelEntry("more", "10.1.1.41", 1, "", "", 80)),
            NvrEditResult::kFull);

  NvrLink link;
  ASSERT_TRUE(link.Connect("127.0.0.1", nvr.port()));
  ASSERT_TRUE(link.SendTable(table));
  ASSERT_TRUE(nvr.WaitForWrites(1, 5s));
  const std::vector<std::uint8_t> stored = nvr.Table();
  EXPECT_EQ(stored, TableBody(table));
  // The client's own entry: 'C' filler, 1 and 0, zero head and tail; slot 2 kept the NVR's bytes.
  const std::size_t lobby_at = 4 + 340;
  // These offsets are within slot 1, which starts after the 4-byte count and one 340-byte slot.
  EXPECT_EQ(stored[lobby_at + 106], 1);
  EXPECT_EQ(stored[lobby_at + 110], 0);
  EXPECT_TRUE(std::all_of(stored.begin() + lobby_at + 140, stored.begin() + lobby_at + 308,
                          [](std::uint8_t b) { return b == 'C'; }));
  EXPECT_EQ(stored[lobby_at + 308], 100);
  // Slot 2, the untouched gate camera, matches the bytes read before any edit.
  EXPECT_TRUE(std::equal(stored.begin() + 4 + 2 * 340, stored.begin() + 4 + 3 * 340,
                         before.begin() + 4 + 2 * 340));
}

TEST(NvrTable, OutputCommandsAreSixBytesEach) {
  sim::SimNvr nvr(ThreeCameras());
  NvrLink link;
  EXPECT_FALSE(link.SendOutputCommand(proto::kNvrOutputSplit4));  // closed: nothing sent
  ASSERT_TRUE(link.Connect("127.0.0.1", nvr.port()));
  const std::uint8_t codes[] = {proto::kNvrOutputSplit4, proto::kNvrOutputSplit9, proto::kNvrOutputSplit16,
                                proto::kNvrOutputSplit25, proto::kNvrOutputRoll1, proto::kNvrOutputRoll4};
  for (std::uint8_t code : codes) ASSERT_TRUE(link.SendOutputCommand(code));
  ASSERT_TRUE(nvr.WaitForOutputCodes(6, 5s));
  // Codes arrive in the order sent: split 4, 9, 16 and 25, then roll 1 and 4.
  EXPECT_EQ(nvr.OutputCodes(), (std::vector<int>{215, 216, 217, 220, 218, 219}));
  // An output command is a bare header whose length field is 6, the header's own size.
  EXPECT_EQ(proto::NvrOutputMessage(217), (proto::MessageHeaderBytes{210, 217, 0, 0, 6, 0}));
  // After Close the link reports closed and refuses a table too.
  link.Close();
  EXPECT_FALSE(link.connected());
  EXPECT_FALSE(link.SendTable(proto::NvrChannelTable{}));
}

TEST(NvrTable, HostileRepliesAreRefusedOrBounded) {
  struct Case {
    sim::NvrReplyFault fault;
    NvrQueryError error;
  };
  // Each lying reply maps to one error and gives no table: a length of 65535, a length too small
  // for the count, a wrong sub-code, or a connection that closes mid-reply.
  const Case cases[] = {
      {sim::NvrReplyFault::kLength65535, NvrQueryError::kLength},
      {sim::NvrReplyFault::kLengthBelowCount, NvrQueryError::kLength},
      {sim::NvrReplyFault::kWrongSubCode, NvrQueryError::kSubCode},
      {sim::NvrReplyFault::kCloseMidReply, NvrQueryError::kReply},
  };
  for (const Case& c : cases) {
    sim::SimNvrOptions options = ThreeCameras();
    options.fault = c.fault;
    sim::SimNvr nvr(options);
    const NvrQueryResult result = QueryNvrTable("127.0.0.1", nvr.port());
    EXPECT_EQ(result.error, c.error) << static_cast<int>(c.fault);
    EXPECT_FALSE(result.table) << static_cast<int>(c.fault);
  }
}

TEST(NvrTable, CountAboveTheSlotsIsClampedAndUnterminatedTextsStayInTheirFields) {
  sim::SimNvrOptions options = ThreeCameras(5);
  // The reply claims more cameras than its 5 slots; the decoder clamps count to 5.
  options.fault = sim::NvrReplyFault::kCountAboveSlots;
  sim::SimNvr over(options);
  NvrQueryResult result = QueryNvrTable("127.0.0.1", over.port());
  ASSERT_TRUE(result.table);
  EXPECT_EQ(result.table->count, 5);
  EXPECT_EQ(ChannelCount(*result.table), 5);
  // Slots 3 and 4 are free; after them nothing is appended past the capacity.
  for (const char* address : {"10.9.9.9", "10.9.9.8"}) {
    EXPECT_EQ(AddChannel(*result.table, proto::MakeNvrChannelEntry(address, address, 1, "", "", 80)),
              NvrEditResult::kFilledFree);
  }
  EXPECT_EQ(AddChannel(*result.table, proto::MakeNvrChannelEntry("x", "10.9.9.7", 1, "", "", 80)),
            NvrEditResult::kFull);
  // The entries vector never grows past the slots the reply carried.
  EXPECT_EQ(result.table->entries.size(), 5u);

  // Texts that fill their whole field with no terminator are read up to the field's end: 36, 48
  // and 13 bytes.
  options.fault = sim::NvrReplyFault::kUnterminatedNames;
  sim::SimNvr unterminated(options);
  result = QueryNvrTable("127.0.0.1", unterminated.port());
  ASSERT_TRUE(result.table);
  EXPECT_EQ(proto::TextOf(result.table->entries[0].name), std::string(36, 'N'));
  EXPECT_EQ(proto::TextOf(result.table->entries[0].address), std::string(48, '7'));
  EXPECT_EQ(proto::TextOf(result.table->entries[0].password), std::string(13, 'p'));
  // Such an address still matches on delete when given at its full 48 characters.
  EXPECT_EQ(DeleteChannel(*result.table, std::string(48, '7')), NvrEditResult::kDeleted);
}

TEST(NvrTable, ReplyLengthsGiveTheSlotCount) {
  struct Case {
    std::uint16_t length;
    std::optional<std::size_t> slot_count;
  };
  // Traced: lengths from 10 to 12250 give (length − 10) / 340 slots rounded down, so 349 gives 0
  // and 12250 gives 36; 9, 12251 and 65535 give none.
  const Case cases[] = {{9, std::nullopt}, {10, 0}, {349, 0}, {350, 1}, {12250, 36},
                        {12251, std::nullopt}, {65535, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(proto::NvrSlotsForReplyLength(c.length), c.slot_count) << c.length;
  // A body shorter than its slots is refused.
  std::vector<std::uint8_t> body(4 + 340 - 1);
  EXPECT_FALSE(proto::DecodeNvrChannelTable(body, 1));
}

TEST(NvrTable, ClientEntriesCutTheirTexts) {
  const auto e = proto::MakeNvrChannelEntry(std::string(50, 'n'), std::string(60, '1'), 7,
                                            std::string(20, 'u'), std::string(20, 'p'), 80);
  // Each text is cut two short of its field, going by the field sizes the unterminated read above
  // shows: name 36 → 34, address 48 → 46, password 13 → 11, and user to 11.
  EXPECT_EQ(proto::TextOf(e.name).size(), 34u);
  EXPECT_EQ(proto::TextOf(e.address).size(), 46u);
  EXPECT_EQ(proto::TextOf(e.user).size(), 11u);
  EXPECT_EQ(proto::TextOf(e.password).size(), 11u);
  const auto bytes = proto::Encode(e);
  // Encoding and then decoding the entry gives it back unchanged.
  EXPECT_EQ(*proto::DecodeNvrChannelEntry(bytes), e);
}

}  // namespace
}  // namespace center::nvr
