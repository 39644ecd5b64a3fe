/*
 * Checks a binary search tree kept in the fixed-size records of a file: insert, search, delete,
 * balance, and what happens when the links are damaged. TreeFixture creates a fresh tree file in a
 * scripted directory and wraps the tree calls by number key, while its readers go through the
 * record layer, so the links a change leaves are judged apart from the tree's own walks. Build
 * notes in recnos_ which record each key got, and the tests state expected links through that map.
 * The damage tests break links or the free list on purpose, expect the program to exit with code
 * 2, and mostly compare the file's bytes from before and after.
 */
#include "bbsdata/record_tree.h"

#include <map>
#include <random>
#include <set>

#include "bbsdata/record_file.h"
#include "bbsdata/record_testkit.h"

namespace bbsdata {
namespace {

using platform::GetI32;
using platform::PutI32;
using testkit::ExpectProgramExit;

constexpr std::uint16_t NodeSize = 32;
constexpr std::size_t KeyOffset = 9;

// Bytes other than the key are zero, so a test can spot a stored node by a byte it changed itself,
// and a new node brings no links of its own.
std::vector<std::uint8_t> Node(std::int32_t key) {
  std::vector<std::uint8_t> record(NodeSize);
  PutI32(record, KeyOffset, key);
  return record;
}

// The answer places the first argument relative to the second: key 65 against a record of 70 gives
// KeyBefore, which sends a search to the left. Both sides are read at the same offset, so a search
// key has to be laid out like a whole record.
const TreeCompare CompareKeys = [](std::span<const std::uint8_t> key,
                                   std::span<const std::uint8_t> record) {
  const std::int32_t a = GetI32(key, KeyOffset);
  const std::int32_t b = GetI32(record, KeyOffset);
  return a < b ? KeyBefore : a == b ? KeyEqual : KeyAfter;
};

// A tree file of 32-byte nodes keyed by a number at byte 9.
struct TreeFixture : RecordEnv {
  // Being apart from testing::Test, this can also be built as a local variable, which the table
  // tests do to give each case a tree of its own. The 12 reserved bytes hold the tree header
  // between the file header and record 1.
  TreeFixture()
      : file_(Create("TREE.SL2", NodeSize, 12, -1)), tree_(files_, file_) {}

  // Gives 0 for a refused key, which cannot be mistaken for a node because 0 is the empty link.
  // The record is a local copy since Insert may write into it: on an existing key the stored node
  // is copied over it.
  std::int32_t Insert(std::int32_t key) {
    auto record = Node(key);
    std::int32_t recno = 0;
    return tree_.Insert(record, CompareKeys, recno) == InsertResult::Inserted
               ? recno
               : 0;
  }
  // Takes the node out of the tree and does no more; a test that wants the record back on the free
  // list calls ReleaseRecord itself afterwards.
  void Delete(std::int32_t key) {
    auto record = Node(key);
    tree_.Delete(record, CompareKeys);
  }
  struct Links {
    std::int32_t left, right;
    bool operator==(const Links&) const = default;
  };
  Links LinksOf(std::int32_t recno) {
    std::vector<std::uint8_t> record(NodeSize);
    files_.ReadRecord(file_, recno, record);
    return {GetI32(record, TreeLeftOffset), GetI32(record, TreeRightOffset)};
  }
  std::int32_t KeyOf(std::int32_t recno) {
    std::vector<std::uint8_t> record(NodeSize);
    files_.ReadRecord(file_, recno, record);
    return GetI32(record, KeyOffset);
  }
  // The keys in order, walking from the root; checks the walk is bounded.
  std::vector<std::int32_t> InOrder() {
    std::vector<std::int32_t> keys;
    // The walk is a std::function so that it can call itself, and returns void because ASSERT_LT
    // needs that. A failed assertion leaves just the current call, so the callers above it still
    // go on to their right links.
    std::function<void(std::int32_t, int)> walk = [&](std::int32_t r,
                                                      int depth) {
      if (r == 0) return;
      ASSERT_LT(depth, 100000);
      const Links l = LinksOf(r);
      walk(l.left, depth + 1);
      keys.push_back(KeyOf(r));
      walk(l.right, depth + 1);
    };
    walk(tree_.Root(), 0);
    return keys;
  }
  // Record numbers of the nodes, by key.
  std::map<std::int32_t, std::int32_t> recnos_;
  // The order of the keys decides the shape: {50, 30, 70} gives a root with two children, {30, 50,
  // 70} a chain. A key given twice would overwrite its entry in recnos_ with 0.
  void Build(std::initializer_list<std::int32_t> keys) {
    for (std::int32_t k : keys) recnos_[k] = Insert(k);
  }

  // file_ has to stay declared before tree_, as members are initialised in this order and the tree
  // is constructed from the file.
  RecordFile file_;
  RecordTree tree_;
};

class RecordTreeTest : public testing::Test, public TreeFixture {};

TEST_F(RecordTreeTest, InsertIntoAnEmptyTreeMakesTheRoot) {
  EXPECT_EQ(0, tree_.Root());
  const std::int32_t r = Insert(50);
  EXPECT_EQ(1, r);
  EXPECT_EQ(r, tree_.Root());
  EXPECT_EQ(1, tree_.Count());
  EXPECT_EQ((Links{0, 0}), LinksOf(r));
}

TEST_F(RecordTreeTest, AKeyAfterAllBecomesTheRightChildOfTheRightmost) {
  Build({50, 30, 70, 60, 80});
  // 90 is greater than 50, 70 and 80 in turn, so it ends at the empty right link of 80.
  const std::int32_t r = Insert(90);
  EXPECT_EQ(r, LinksOf(recnos_[80]).right);
  EXPECT_EQ(6, tree_.Count());
}

TEST_F(RecordTreeTest, AnExistingKeyIsRefusedAndNothingIsAllocated) {
  Build({50, 30});
  auto record = Node(30);
  record[20] = 0x99;
  // The header is read from the file before each look at freeHead, so both values are the stored
  // ones and not what file_ happened to hold. An allocation for the refused key would show as a
  // changed head.
  files_.ReadFileHeader(file_);
  const std::int32_t freeHead = file_.header.freeHead;
  std::int32_t recno = 0;
  EXPECT_EQ(InsertResult::Exists, tree_.Insert(record, CompareKeys, recno));
  EXPECT_EQ(0, record[20]);  // the existing node was copied over it
  files_.ReadFileHeader(file_);
  EXPECT_EQ(freeHead, file_.header.freeHead);
  EXPECT_EQ(2, tree_.Count());
}

TEST_F(RecordTreeTest, SearchTellsWhereAMissingKeyBelongs) {
  Build({50, 30, 70});
  auto key = Node(65);
  // Starting values that none of the expected answers has, so an output that Search leaves unset
  // fails the checks.
  std::int32_t node = -1, parent = -1;
  std::uint8_t result = 9;
  tree_.Search(key, CompareKeys, node, parent, result);
  // 65 goes right at 50 and left at 70, where the link is empty. For a missing key, node and
  // parent both name the record that would get the new child, and the result tells on which side.
  EXPECT_EQ(recnos_[70], node);
  EXPECT_EQ(node, parent);
  EXPECT_EQ(KeyBefore, result);
  key = Node(30);
  tree_.Search(key, CompareKeys, node, parent, result);
  EXPECT_EQ(KeyEqual, result);
  EXPECT_EQ(recnos_[30], node);
  EXPECT_EQ(recnos_[50], parent);
  key = Node(50);
  tree_.Search(key, CompareKeys, node, parent, result);
  // The root has no parent. The call before left 50's record in parent, so the 0 must have been
  // written by this search.
  EXPECT_EQ(0, parent);
}

TEST_F(RecordTreeTest, AChangeAfterASearchUnderOneLockWalksThePathOnce) {
  // A search made under the lock stands for the insert or delete of its
  // key that follows in the same lock period: the path's records are not
  // read again. A write between, and the change walks the tree anew.
  Build({50, 30, 70, 60, 80});
  // Tells whether the record of 50 or 70, both on the way to 65, was read since the last call.
  // Take empties the notes, so each call covers just the steps between it and the one before.
  const auto pathRead = [&] {
    bool read = false;
    for (const TransferNote& n : noting_.Take('R')) {
      for (const std::int32_t key : {50, 70}) {
        read = read || n.offset == files_.RecordOffset(file_, recnos_[key]);
      }
    }
    return read;
  };
  std::int32_t node = 0, parent = 0;
  std::uint8_t result = 0;
  ASSERT_TRUE(files_.LockFile(file_, 0));
  auto key = Node(65);
  tree_.Search(key, CompareKeys, node, parent, result);
  // Shows that a real walk is seen by the probe; without this the two expectations of no read
  // below would prove little.
  EXPECT_TRUE(pathRead());
  recnos_[65] = Insert(65);
  EXPECT_FALSE(pathRead());
  key = Node(65);
  tree_.Search(key, CompareKeys, node, parent, result);
  // Throws away the reads of the second search, so that the next check sees those of the delete
  // alone.
  static_cast<void>(pathRead());
  Delete(65);
  EXPECT_FALSE(pathRead());
  files_.UnlockFile(file_);
  EXPECT_EQ((std::vector<std::int32_t>{30, 50, 60, 70, 80}), InOrder());

  ASSERT_TRUE(files_.LockFile(file_, 0));
  key = Node(65);
  tree_.Search(key, CompareKeys, node, parent, result);
  // A write between, by another's insert: 66 now stands where 65 would go.
  RecordTree other(files_, file_);
  auto record = Node(66);
  std::int32_t recno = 0;
  ASSERT_EQ(InsertResult::Inserted, other.Insert(record, CompareKeys, recno));
  // The remembered path ends at 60 with an empty right link. Using it now would hang 65 there and
  // lose 66; a new walk goes on to 66 and puts 65 on its left.
  Insert(65);
  files_.UnlockFile(file_);
  EXPECT_EQ((std::vector<std::int32_t>{30, 50, 60, 65, 66, 70, 80}),
            InOrder());
  EXPECT_EQ(7, tree_.Count());
}

TEST_F(RecordTreeTest, DeleteHandlesEveryShapeOfNode) {
  struct Case {
    std::string what;
    // In order of insertion, which is what gives the tree the shape named in `what`.
    std::initializer_list<std::int32_t> keys;
    std::int32_t removed;
    std::function<void(TreeFixture&)> check;
  };
  const Case cases[] = {
      {"a leaf",
       {50, 30, 70},
       30,
       [](TreeFixture& t) {
         EXPECT_EQ((Links{0, t.recnos_[70]}), t.LinksOf(t.recnos_[50]));
       }},
      {"a node with only a left child",
       {50, 30, 20},
       30,
       [](TreeFixture& t) {
         EXPECT_EQ(t.recnos_[20], t.LinksOf(t.recnos_[50]).left);
       }},
      {"a node with only a right child",
       {50, 30, 40},
       30,
       [](TreeFixture& t) {
         EXPECT_EQ(t.recnos_[40], t.LinksOf(t.recnos_[50]).left);
       }},
      {"the root with two children, its left child without a right one",
       {50, 30, 70, 20},
       50,
       [](TreeFixture& t) {
         // 30 has no right child, so it is itself the predecessor of 50: it keeps 20 on its left
         // and takes over 70 on its right.
         EXPECT_EQ(t.recnos_[30], t.tree_.Root());
         EXPECT_EQ((Links{t.recnos_[20], t.recnos_[70]}),
                   t.LinksOf(t.recnos_[30]));
       }},
      {"two children with a deeper predecessor",
       {50, 30, 70, 20, 40, 35, 45, 42},
       50,
       [](TreeFixture& t) {
         // 45 takes 50's place; its left subtree (42) moves up under 40.
         EXPECT_EQ(t.recnos_[45], t.tree_.Root());
         EXPECT_EQ((Links{t.recnos_[30], t.recnos_[70]}),
                   t.LinksOf(t.recnos_[45]));
         EXPECT_EQ((Links{t.recnos_[35], t.recnos_[42]}),
                   t.LinksOf(t.recnos_[40]));
       }},
      {"an inner node with two children",
       {50, 30, 70, 20, 40, 35},
       30,
       [](TreeFixture& t) {
         // The same move below the root: 20 is the predecessor of 30, takes its place under 50 and
         // gets 40, with 35 still under it, as its right child.
         EXPECT_EQ(t.recnos_[20], t.LinksOf(t.recnos_[50]).left);
         EXPECT_EQ((Links{0, t.recnos_[40]}), t.LinksOf(t.recnos_[20]));
       }},
      {"the root alone",
       {50},
       50,
       [](TreeFixture& t) { EXPECT_EQ(0, t.tree_.Root()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TreeFixture t;
    t.Build(c.keys);
    std::vector<std::int32_t> expected;
    for (std::int32_t k : c.keys) {
      if (k != c.removed) expected.push_back(k);
    }
    // The keys stand in insertion order, while InOrder gives them ascending.
    std::sort(expected.begin(), expected.end());
    t.Delete(c.removed);
    c.check(t);
    EXPECT_EQ(expected, t.InOrder());
    EXPECT_EQ(static_cast<std::int32_t>(expected.size()), t.tree_.Count());
  }
}

TEST_F(RecordTreeTest, DeletingAMissingKeyChangesNothing) {
  Build({50, 30, 70});
  // The whole file is compared, so a rewritten header or link with a new value would show as well
  // as a lost node.
  const std::string before = dir_.Read("TREE.SL2");
  Delete(60);
  EXPECT_EQ(before, dir_.Read("TREE.SL2"));
}

TEST_F(RecordTreeTest, TheSpareHeaderWordIsKept) {
  TreeHeader header;
  tree_.ReadHeader(header);
  // Set while the tree is still empty, so the value has to survive the header changes of three
  // inserts and of the delete of the root.
  header.spare = 0x12345678;
  tree_.WriteHeader(header);
  Build({5, 3, 8});
  Delete(5);
  tree_.ReadHeader(header);
  EXPECT_EQ(0x12345678, header.spare);
}

TEST_F(RecordTreeTest, ADamagedNodeCountWrapsAtItsEnds) {
  TreeHeader header;
  tree_.ReadHeader(header);
  // One insert takes the count from 2147483647 to -2147483648 and one delete takes it back. Plain
  // signed addition would be undefined behaviour here, so the count needs arithmetic that wraps.
  header.nodeCount = INT32_MAX;
  tree_.WriteHeader(header);
  Insert(50);
  EXPECT_EQ(INT32_MIN, tree_.Count());
  Delete(50);
  EXPECT_EQ(INT32_MAX, tree_.Count());
}

TEST_F(RecordTreeTest, RandomInsertsAndDeletesMatchAModel) {
  // The seed is fixed and the standard defines the sequence of mt19937, so a failure comes back
  // with the same steps. With 300 keys and two inserts tried for each delete, refused inserts and
  // deletes of missing keys both come up often.
  std::mt19937 random(4500);
  std::set<std::int32_t> model;
  std::map<std::int32_t, std::int32_t> recnoOf;
  for (int step = 0; step < 1500; ++step) {
    const std::int32_t key = static_cast<std::int32_t>(random() % 300);
    if (random() % 3 != 0) {
      auto record = Node(key);
      std::int32_t r = 0;
      EXPECT_EQ(model.count(key) == 0,
                tree_.Insert(record, CompareKeys, r) == InsertResult::Inserted);
      // When a refused insert leaves r at 0, the record noted for the key earlier stays.
      if (r != 0) recnoOf[key] = r;
      model.insert(key);
    } else {
      Delete(key);
      // The record is released just when the key was in the model; after a delete that found
      // nothing there is no record to give back. Released records are given out again by later
      // inserts, which mixes old and new nodes.
      if (model.erase(key) != 0) {
        files_.ReleaseRecord(file_, recnoOf[key]);
        recnoOf.erase(key);
      }
    }
  }
  EXPECT_EQ(std::vector<std::int32_t>(model.begin(), model.end()), InOrder());
  EXPECT_EQ(static_cast<std::int32_t>(model.size()), tree_.Count());
  // No node of the tree is on the free list.
  std::set<std::int32_t> nodes;
  for (const auto& [key, r] : recnoOf) nodes.insert(r);
  files_.ReadFileHeader(file_);
  std::int32_t freeRecord = file_.header.freeHead;
  // The guard ends the loop even if the free list has a circle. A free record keeps the number of
  // the next one at byte 2, and 0 ends the list.
  for (int guard = 0; freeRecord != 0 && guard < 100000; ++guard) {
    EXPECT_EQ(0u, nodes.count(freeRecord)) << freeRecord;
    std::vector<std::uint8_t> record(NodeSize);
    files_.ReadRecord(file_, freeRecord, record);
    freeRecord = GetI32(record, 2);
  }
}

TEST_F(RecordTreeTest, LinksInACircleOrOutsideTheFileEndThroughTheReadError) {
  Build({50, 30, 70});
  // 30's right link points back at the root: a circle.
  std::vector<std::uint8_t> record(NodeSize);
  files_.ReadRecord(file_, recnos_[30], record);
  PutI32(record, TreeRightOffset, recnos_[50]);
  files_.WriteRecord(file_, recnos_[30], record);
  auto key = Node(40);
  // 40 goes left at 50 and right at 30, which leads back to 50, so without a check the walk would
  // have no end.
  ExpectProgramExit(2, [&] { Insert(40); });
  EXPECT_NE(std::string::npos,
            ScreenText().find("READ Error 100 on file TREE.SL2"));

  // The same search for 40 now follows 30's right link to a record far past the end of the file,
  // and further down to a negative number.
  PutI32(record, TreeRightOffset, 100000);
  files_.WriteRecord(file_, recnos_[30], record);
  ExpectProgramExit(2, [&] {
    std::int32_t node, parent;
    std::uint8_t result;
    tree_.Search(key, CompareKeys, node, parent, result);
  });
  PutI32(record, TreeRightOffset, -3);
  files_.WriteRecord(file_, recnos_[30], record);
  ExpectProgramExit(2, [&] {
    std::int32_t node, parent;
    std::uint8_t result;
    tree_.Search(key, CompareKeys, node, parent, result);
  });
}

// Found with a SUBBOARD.SL2 whose root links to itself: the walks went on
// until they had taken as many steps as the file has records.
TEST_F(RecordTreeTest, ARecordMetTwiceOnASearchEndsItAtOnce) {
  Build({50, 30, 70});
  // Makes the file large, so that a walk limited just by the number of records would need
  // thousands of reads and break the limit of four below.
  files_.AddFreeRecords(file_, 20000);
  std::vector<std::uint8_t> record(NodeSize);
  files_.ReadRecord(file_, recnos_[50], record);
  // 10 is less than 50, so the search takes the left link and arrives at 50 again on its second
  // step.
  PutI32(record, TreeLeftOffset, recnos_[50]);
  files_.WriteRecord(file_, recnos_[50], record);
  noting_.notes.clear();
  auto key = Node(10);
  ExpectProgramExit(2, [&] {
    std::int32_t node, parent;
    std::uint8_t result;
    tree_.Search(key, CompareKeys, node, parent, result);
  });
  EXPECT_LE(noting_.Take('R').size(), 4u);
}

TEST_F(RecordTreeTest, AFileThatHoldsNoTreeOrAKeyOfAnotherSizeEndsTheCall) {
  struct Case {
    std::string what;
    std::uint16_t recordSize;
    std::int32_t reserved;
    std::size_t keySize;
  };
  // The files hold free records and no tree node, so the calls have to end on the sizes alone,
  // before a comparison could be made. A key of 31 bytes would even satisfy CompareKeys, which
  // reads bytes 9 to 12.
  const Case cases[] = {
      {"records without room for the right link", 8, 12, 8},
      {"a tree header over record 1", NodeSize, 8, NodeSize},
      {"a key one byte short", NodeSize, 12, NodeSize - 1},
      {"a key one byte long", NodeSize, 12, NodeSize + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordEnv env;
    RecordFile file = env.Create("T.SL2", c.recordSize, c.reserved, 4);
    RecordTree tree(env.files_, file);
    const std::string before = env.dir_.Read("T.SL2");
    std::vector<std::uint8_t> key(c.keySize);
    std::int32_t node, parent;
    std::uint8_t result;
    ExpectProgramExit(
        2, [&] { tree.Search(key, CompareKeys, node, parent, result); });
    ExpectProgramExit(2, [&] {
      std::int32_t recno = 0;
      static_cast<void>(tree.Insert(key, CompareKeys, recno));
    });
    ExpectProgramExit(2, [&] { tree.Delete(key, CompareKeys); });
    // The bytes are compared after the close, so that anything written by closing counts too.
    env.files_.CloseRecordFile(file);
    EXPECT_EQ(before, env.dir_.Read("T.SL2"));
  }
}

TEST_F(RecordTreeTest, AChangeThatWouldCloseACircleEndsBeforeItWrites) {
  // One damaged link, named by keys that are turned into record numbers later. A negative `to` is
  // no key: it asks for the record of `from` to be put on the free list instead.
  struct Link {
    std::int32_t from;  // keys
    std::size_t offset;
    std::int32_t to;
  };
  struct Case {
    std::string what;
    std::vector<Link> damage;
    std::int32_t key;
    bool insert;
  };
  // The sound tree has 30 and 70 under 50, and 20 and 40 under 30. Deleting 50 makes 40 the
  // predecessor: with 40's right link at 30 the way to it never ends, and with its left link at 50
  // the subtree to move up would be the node being deleted. Inserting 25 passes 50, 30 and 20, and
  // the free list then offers 30 as the new node.
  const Case cases[] = {
      {"a child that is the parent", {{30, TreeLeftOffset, 50}}, 30, false},
      {"a child that is the node", {{30, TreeLeftOffset, 30}}, 30, false},
      {"two links to one child", {{30, TreeRightOffset, 20}}, 30, false},
      {"the predecessor's path back to the left child",
       {{40, TreeRightOffset, 30}},
       50,
       false},
      {"the predecessor's left subtree at the root",
       {{40, TreeLeftOffset, 50}},
       50,
       false},
      {"a free list that gives out a node of the path",
       {{30, 0, -1}},
       25,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TreeFixture f;
    f.Build({50, 30, 70, 20, 40});
    for (const Link& link : c.damage) {
      std::vector<std::uint8_t> record(NodeSize);
      const std::int32_t r = f.recnos_[link.from];
      f.files_.ReadRecord(f.file_, r, record);
      if (link.to < 0) {
        // Marked free and put at the head of the free list.
        record[0] = FreeMark;
        PutI32(record, 2, 0);
        f.files_.ReadFileHeader(f.file_);
        f.file_.header.freeHead = r;
        f.files_.WriteFileHeader(f.file_);
      } else {
        PutI32(record, link.offset, f.recnos_[link.to]);
      }
      f.files_.WriteRecord(f.file_, r, record);
    }
    const std::string before = f.dir_.Read("TREE.SL2");
    ExpectProgramExit(2, [&] {
      if (c.insert) {
        f.Insert(c.key);
      } else {
        f.Delete(c.key);
      }
    });
    f.files_.CloseRecordFile(f.file_);
    EXPECT_EQ(before, f.dir_.Read("TREE.SL2"));
  }
}

// The bytes of every record but its links, and the file's header.
std::string WithoutLinks(std::string file) {
  // Records start at byte 24, after 12 bytes of file header and the 12 reserved ones.
  for (std::size_t at = 24; at + NodeSize <= file.size(); at += NodeSize) {
    for (std::size_t i = TreeLeftOffset; i < TreeRightOffset + 4; ++i) {
      // Free records are kept whole, so a change to their place in the free list still shows in
      // the comparison.
      if (static_cast<std::uint8_t>(file[at]) != FreeMark) file[at + i] = 0;
    }
  }
  // Leaves out the tree header, since balancing may change the root; the caller compares the rest
  // of that header on its own.
  return file.substr(0, 12) + file.substr(24);
}

TEST_F(RecordTreeTest, BalanceRelinksASortedChainIntoABalancedTreeOfItsRecords) {
  // Ascending keys each become the right child of the last, so the depth equals the number of
  // nodes. Taking out 5000 closes the chain to 999.
  for (std::int32_t k = 1; k <= 1000; ++k) recnos_[k] = Insert(k * 10);
  Delete(5000);  // a free record among the nodes
  files_.ReleaseRecord(file_, recnos_[500]);
  const std::string before = dir_.Read("TREE.SL2");
  EXPECT_EQ((TreeShape{999, 999}), tree_.Shape());
  TreeShape was, now;
  ASSERT_TRUE(tree_.Balance(/*dryRun=*/true, was, now));
  EXPECT_EQ(before, dir_.Read("TREE.SL2"));
  EXPECT_EQ((TreeShape{999, 999}), was);
  // Nine full levels hold 511 nodes and ten hold 1023, so 999 nodes need a depth of 10. The dry
  // run reports this shape without making it.
  EXPECT_EQ((TreeShape{999, 10}), now);
  ASSERT_TRUE(tree_.Balance(false, was, now));
  EXPECT_EQ((TreeShape{999, 10}), tree_.Shape());
  EXPECT_EQ(10, BalancedDepth(999));
  // The same records in the same order, nothing else changed: the free
  // list, the node count, every other byte.
  const std::string after = dir_.Read("TREE.SL2");
  EXPECT_EQ(before.size(), after.size());
  EXPECT_EQ(WithoutLinks(before), WithoutLinks(after));
  // Bytes 12 to 15 are passed over as the one part of the tree header that may differ.
  EXPECT_EQ(before.substr(16, 8), after.substr(16, 8));
  std::vector<std::int32_t> keys;
  for (std::int32_t k = 1; k <= 1000; ++k) {
    if (k != 500) keys.push_back(k * 10);
  }
  EXPECT_EQ(keys, InOrder());
  // Both ends of the key range and the two neighbours of the deleted 5000.
  for (std::int32_t k : {10, 4990, 5010, 10000}) {
    auto key = Node(k);
    std::int32_t node = 0, parent = 0;
    std::uint8_t result = 0;
    tree_.Search(key, CompareKeys, node, parent, result);
    EXPECT_EQ(KeyEqual, result);
    EXPECT_EQ(recnos_[k / 10], node);
  }
  // It goes on as a tree: the free record is given out again.
  EXPECT_EQ(recnos_[500], Insert(5000));
  EXPECT_EQ(1000, tree_.Shape().nodes);
  // Balanced already: nothing is written.
  ASSERT_TRUE(tree_.Balance(false, was, now));
  const std::string again = dir_.Read("TREE.SL2");
  // The balance just before may still have had something to write after the insert of 5000, so the
  // notes are emptied and only the second run is judged.
  noting_.notes.clear();
  ASSERT_TRUE(tree_.Balance(false, was, now));
  EXPECT_TRUE(noting_.Take('W').empty());
  EXPECT_EQ(again, dir_.Read("TREE.SL2"));
}

TEST_F(RecordTreeTest, BalanceRefusesAHostileTreeBeforeItWrites) {
  // Each damage of a chain of five: a circle, a link past the end, a link
  // to record 0's neighbour below the file, a node on the free list.
  struct Damage {
    // `key` picks the node to damage, while `link` is written as it stands, as a record number. In
    // the last case record 2 gets a second link to it, from the left of 4, which a check for links
    // outside the file would let through.
    const char* what;
    std::int32_t key;
    std::size_t offset;
    std::int32_t link;
  };
  for (const Damage d : {Damage{"circle", 5, TreeRightOffset, 1},
                         Damage{"past the end", 3, TreeLeftOffset, 99999},
                         Damage{"negative", 2, TreeRightOffset, -4},
                         Damage{"twice", 4, TreeLeftOffset, 2}}) {
    SCOPED_TRACE(d.what);
    TreeFixture fresh;
    for (std::int32_t k = 1; k <= 5; ++k) fresh.recnos_[k] = fresh.Insert(k);
    std::vector<std::uint8_t> record(NodeSize);
    fresh.files_.ReadRecord(fresh.file_, fresh.recnos_[d.key], record);
    PutI32(record, d.offset, d.link);
    fresh.files_.WriteRecord(fresh.file_, fresh.recnos_[d.key], record);
    const std::string before = fresh.dir_.Read("TREE.SL2");
    TreeShape was, now;
    ExpectProgramExit(
        2, [&] { static_cast<void>(fresh.tree_.Balance(false, was, now)); });
    fresh.files_.CloseRecordFile(fresh.file_);
    EXPECT_EQ(before, fresh.dir_.Read("TREE.SL2"));
  }
  // A tree node that the free list starts with.
  for (std::int32_t k = 1; k <= 5; ++k) recnos_[k] = Insert(k);
  files_.ReadFileHeader(file_);
  // Just the file header is changed: the node of 3 is not marked free and the links are whole, so
  // the fault cannot be found by walking the tree alone.
  file_.header.freeHead = recnos_[3];
  files_.WriteFileHeader(file_);
  const std::string before = dir_.Read("TREE.SL2");
  TreeShape was, now;
  ExpectProgramExit(2, [&] { static_cast<void>(tree_.Balance(false, was, now)); });
  files_.CloseRecordFile(file_);
  EXPECT_EQ(before, dir_.Read("TREE.SL2"));
}

}  // namespace
}  // namespace bbsdata
