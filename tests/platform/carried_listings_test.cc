/*
 * Checks how sorted runs of names are built, looked up and changed, and how folder listings made
 * of such runs are turned into bytes and read back. EncodeCarriedListings writes the listings
 * whole, and EncodeCarriedChange writes changes to be put after them, chained by a running sum.
 * DecodeCarriedListings gives no value for a damaged whole, but a bad change only ends the reading
 * at the last sound one. Listings hold views, so the runs and the encoded bytes they point into
 * must outlive them.
 */
#include "platform/carried_listings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

using namespace std::string_literals;

// Views the string's bytes without copying, so the text must outlive what is read from them; the
// tests keep it in a named string wherever they look into the decoded listings.
std::span<const std::uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies the names out of the run. A run that NamesOfRun refuses gives an empty list, just as an
// empty run would.
std::vector<std::string> NamesOf(std::string_view run) {
  const auto names = NamesOfRun(run);
  return names ? std::vector<std::string>(names->begin(), names->end())
               : std::vector<std::string>{};
}

TEST(CarriedListings, RunsKeepTheSpellingsOfANameTogetherFirstInByteOrder) {
  // A.HDR is given twice and kept once. Plain byte order would put B.MSG before a.hdr; here the
  // name without its case decides first, and bytes only order its spellings.
  const std::string run =
      RunOfNames({"b.msg", "A.HDR", "a.hdr", "B.MSG", "A.HDR", "a.Hdr", "C"});
  EXPECT_EQ((std::vector<std::string>{"A.HDR", "a.Hdr", "a.hdr", "B.MSG",
                                      "b.msg", "C"}),
            NamesOf(run));
  // The look-up lands on the first spelling of a name however it is asked
  // for, and past every name for one beyond them all.
  EXPECT_EQ("A.HDR", NameAt(run, FoldedLowerBound(run, "A.HDR")));
  EXPECT_EQ("B.MSG", NameAt(run, FoldedLowerBound(run, "B.MSG")));
  // BZ is not in the run: it sorts after both spellings of B.MSG, as '.' is below 'Z', so the next
  // name, C, is the answer.
  EXPECT_EQ("C", NameAt(run, FoldedLowerBound(run, "BZ")));
  EXPECT_EQ(run.size(), FoldedLowerBound(run, "D"));
  EXPECT_EQ(0u, FoldedLowerBound("", "A"));

  // Names to take out go by exact spelling: a.hdr goes while A.HDR and a.Hdr stay, and "none",
  // which is not there, is passed over.
  const std::string changed =
      RunWithChanges(run, {"AB", "0", "zz", "B.MsG"}, {"a.hdr", "C", "none"});
  EXPECT_EQ((std::vector<std::string>{"0", "A.HDR", "a.Hdr", "AB", "B.MSG",
                                      "B.MsG", "b.msg", "zz"}),
            NamesOf(changed));
  // A changed run has the same bytes as one built afresh from the resulting names.
  EXPECT_EQ(changed, RunOfNames({"0", "A.HDR", "a.Hdr", "AB", "B.MSG", "B.MsG",
                                 "b.msg", "zz"}));
}

CarriedListing Listing(std::string folder, FolderStamp stamp,
                       std::string_view names) {
  return {std::move(folder), stamp, names, {}, {}};
}

TEST(CarriedListings, AFileReadsBackAsWrittenWithTheChangesToldSince) {
  const std::string sigs = RunOfNames({"GENERAL.HDR", "general.msg", "X"});
  const std::vector<CarriedListing> listings = {
      Listing("/srv/bbs/c/SLBBS/SIGS", {1, 2, 3, 4, 5, 6}, sigs),
      Listing("/empty", {7, 8, -9, 999999999, 10, 0}, "")};
  const std::string whole = EncodeCarriedListings(listings);
  auto read = DecodeCarriedListings(BytesOf(whole));
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(2u, read->listings.size());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(listings[i].folder, read->listings[i].folder);
    EXPECT_EQ(listings[i].stamp, read->listings[i].stamp);
    EXPECT_EQ(listings[i].names, read->listings[i].names);
  }
  EXPECT_EQ(whole.size(), read->soundBytes);
  EXPECT_EQ(0u, read->changes);

  // Two runs' changes: what the second takes back of the first is gone.
  std::uint64_t sum = read->lastSum;
  // The call moves sum on past the change it encodes, so each change must be encoded in the order
  // it will stand in.
  const std::string first =
      EncodeCarriedChange(sum, 0, {1, 2, 3, 4, 5, 7}, {"NEW.HDR", "Y"}, {"X"});
  const std::uint64_t afterFirst = sum;
  // X was gone and is made again, so it ends in neither list; NEW.HDR was made and is taken back.
  // That leaves Y made and GENERAL.HDR gone.
  const std::string second = EncodeCarriedChange(
      sum, 0, {1, 2, 3, 4, 5, 8}, {"X"}, {"NEW.HDR", "GENERAL.HDR"});
  const std::string told = whole + first + second;
  read = DecodeCarriedListings(BytesOf(told));
  ASSERT_TRUE(read.has_value());
  const CarriedListing& changed = read->listings[0];
  EXPECT_EQ((FolderStamp{1, 2, 3, 4, 5, 8}), changed.stamp);
  EXPECT_EQ(std::vector<std::string_view>{"Y"}, changed.made);
  EXPECT_EQ(std::vector<std::string_view>{"GENERAL.HDR"}, changed.gone);
  EXPECT_EQ(2u, read->changes);
  EXPECT_EQ(told.size(), read->soundBytes);
  EXPECT_EQ(sum, read->lastSum);

  // A change cut short, out of its place or for no folder counts for
  // nothing, and neither does anything after it.
  std::uint64_t fromFirst = afterFirst, fromSecond = sum;
  // The sum is the right one for this place; only the folder's index, 2 where there are 0 and 1,
  // is wrong.
  const std::string elsewhere =
      EncodeCarriedChange(fromFirst, 2, {}, {"Z"}, {});
  const std::string outOfPlace =
      EncodeCarriedChange(fromSecond, 0, {9, 9, 9, 9, 9, 9}, {"Z"}, {});
  // In the last tail, second would be sound straight after first, but the bad change before it
  // ends the reading.
  for (const std::string& tail :
       {second.substr(0, second.size() - 1), second.substr(0, 1), outOfPlace,
        elsewhere + second}) {
    const std::string cut = whole + first + tail;
    read = DecodeCarriedListings(BytesOf(cut));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(1u, read->changes);
    EXPECT_EQ((FolderStamp{1, 2, 3, 4, 5, 7}), read->listings[0].stamp);
    EXPECT_EQ((whole + first).size(), read->soundBytes);
  }
}

TEST(CarriedListings, AnythingButWholeSoundListingsCarriesNothing) {
  const std::string run = RunOfNames({"A", "B"});
  const std::string good =
      EncodeCarriedListings({Listing("/sigs", {1, 2, 3, 4, 5, 6}, run)});
  // Cut short anywhere, or a byte changed anywhere.
  for (std::size_t length = 0; length < good.size(); ++length) {
    EXPECT_FALSE(DecodeCarriedListings(BytesOf(good.substr(0, length))))
        << length;
  }
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string damaged = good;
    damaged[at] ^= 0x20;
    EXPECT_FALSE(DecodeCarriedListings(BytesOf(damaged))) << at;
  }
  // Sound sums over what this program would not write.
  const CarriedListing fine = Listing("/sigs", {}, run);
  // The s suffix keeps the inner NUL, which a plain C string would be cut at.
  const std::string noLastNul = "A\0B"s;
  struct Case {
    const char* what;
    std::vector<CarriedListing> listings;
  };
  const Case cases[] = {
      {"a relative folder", {Listing("sigs", {}, run)}},
      {"no folder name", {Listing("", {}, run)}},
      {"a NUL in the folder", {Listing("/si\0gs"s, {}, run)}},
      {"names without their last NUL", {Listing("/sigs", {}, noLastNul)}},
      {"too many folders", std::vector<CarriedListing>(5, fine)},
  };
  // The encoder takes these listings as they are, so it is the decoder that has to turn them down.
  for (const Case& c : cases) {
    EXPECT_FALSE(
        DecodeCarriedListings(BytesOf(EncodeCarriedListings(c.listings))))
        << c.what;
  }
  EXPECT_TRUE(DecodeCarriedListings(BytesOf(EncodeCarriedListings({fine}))));
}

TEST(CarriedListings, OnlyNamesAFolderCanHoldAreTakenFromARun) {
  for (const char* name : {"", ".", "..", "a/b", "/"}) {
    EXPECT_FALSE(NameAFolderCanHold(name)) << name;
  }
  // The check must look past the NUL, and in the next name past 25 good bytes, to find what is
  // wrong.
  EXPECT_FALSE(NameAFolderCanHold("LONGER.NAME\0X"s));
  EXPECT_FALSE(NameAFolderCanHold("a-long-name-of-many-bytes/x.msg"));
  for (const char* name : {"A", "...", "GENERAL.HDR", "a name with spaces"}) {
    EXPECT_TRUE(NameAFolderCanHold(name)) << name;
  }
}

}  // namespace
}  // namespace platform
