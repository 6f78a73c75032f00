// A text stored from its pieces: the box file must hold exactly what a put of
// the joined text writes (earlier versions read these files), and a failure
// must leave the box as a failed put does.
#include "backend/file/storage_backend_file.h"
#include "engine_fixture.h"
#include "io/file.h"
#include "util/utf8.h"

#include <limits>
#include <random>

namespace orlet::test {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

std::string joined(const std::vector<std::string> &pieces)
{
    std::string text;
    for (const std::string &piece : pieces)
        text += piece;
    return text;
}

std::vector<std::string_view> views(const std::vector<std::string> &pieces)
{
    return std::vector<std::string_view>(pieces.begin(), pieces.end());
}

// A text of about `size` bytes, Cyrillic and ASCII, cut every `step` bytes
// whatever character the cut falls in.
std::vector<std::string> cutEvery(std::size_t size, std::size_t step)
{
    std::string text;
    while (text.size() < size)
        text += "{\"name\":\"Ковёр шерстяной №" + std::to_string(text.size()) + "\",\"sum\":\"1250.00\"},";
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += step)
        pieces.push_back(text.substr(at, step));
    return pieces;
}

struct PiecesCase {
    const char *name;
    std::vector<std::string> pieces;
};

std::vector<PiecesCase> piecesCases()
{
    const std::string large(StorageBackendFile::partBuffer + 300, 'x');
    return {
        {"no pieces", {}},
        {"one empty piece", {""}},
        {"one piece", {"снимок"}},
        {"many pieces, some empty", {"{\"a\":", "", "[1,2,3]", "", ",\"b\":\"тест\"", "}"}},
        {"a two-byte letter cut in two", {"ключ \xD0", "\xB9 дальше"}},
        {"a three-byte sign cut after each byte", {"цена 5\xE2", "\x82", "\xAC", " всего"}},
        {"a four-byte sign cut into four", {"\xF0", "\x9D", "\x84", "\x9E", ""}},
        {"a letter cut at the very end of the text", {"конец ", "\xD1", "\x8F"}},
        {"under the on-disk threshold", cutEvery(Keystore::defaultValuesOnDiskFrom / 2, 4093)},
        {"over the on-disk threshold, in small pieces", cutEvery(Keystore::defaultValuesOnDiskFrom + 5000, 7001)},
        // Pieces past the write buffer go to the file directly, between
        // small ones that are gathered.
        {"over the threshold, pieces larger than the write buffer", {"[", large, ",", "\"ё\"", large, "]"}},
    };
}

class TextPiecesTest : public EngineTest {};

TEST_F(TextPiecesTest, TheFileHoldsExactlyWhatAPutOfTheJoinedTextWrites)
{
    for (const PiecesCase &c : piecesCases()) {
        SCOPED_TRACE(c.name);
        const std::string text = joined(c.pieces);
        ASSERT_TRUE(utf8::isValid(text));
        {
            auto plain = open("plain");
            auto pieces = open("pieces");
            // Written behind other frames, and over an earlier value of the
            // same key, as the snapshot is.
            for (const auto &box : {plain, pieces}) {
                box->put(k("profile"), Map{{"name", "Анна"}});
                box->put(k("snapshot"), "прежний");
            }
            plain->put(k("snapshot"), Value(text));
            const std::vector<std::string_view> parts = views(c.pieces);
            pieces->putTextPieces(k("snapshot"), parts);

            EXPECT_EQ(readBytes(boxFile("pieces")), readBytes(boxFile("plain")));
            EXPECT_EQ(pieces->backend().writeOffset(), plain->backend().writeOffset());
            const Frame *stored = pieces->keystore().get(k("snapshot"));
            const Frame *expected = plain->keystore().get(k("snapshot"));
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(stored->offset, expected->offset);
            EXPECT_EQ(stored->length, expected->length);
            EXPECT_EQ(stored->valueOnDisk, expected->valueOnDisk);
            EXPECT_EQ(stored->valueOnDisk, *stored->length >= Keystore::defaultValuesOnDiskFrom);
            EXPECT_EQ(pieces->keystore().liveBytes(), plain->keystore().liveBytes());
            EXPECT_EQ(pieces->get(k("snapshot")), Value(text));
            EXPECT_EQ(pieces->keystore().pendingTransactions(), 0u);
        }
        reopen();
        {
            CaptureStdout();
            auto pieces = open("pieces");
            EXPECT_EQ(GetCapturedStdout(), "") << "the file needed no repair";
            EXPECT_EQ(pieces->get(k("snapshot")), Value(text));
            EXPECT_EQ(pieces->get(k("profile")), Value(Map{{"name", "Анна"}}));
            pieces->clear();
            open("plain")->clear();
        }
    }
}

TEST_F(TextPiecesTest, ABoxThatKeepsEveryValueInMemoryHoldsTheJoinedText)
{
    engine->setValuesOnDiskFrom("box", std::numeric_limits<std::uint64_t>::max());
    auto box = open("box");
    const std::vector<std::string> pieces = cutEvery(Keystore::defaultValuesOnDiskFrom + 100, 65537);
    const std::vector<std::string_view> parts = views(pieces);
    box->putTextPieces(k("snapshot"), parts);
    const Frame *stored = box->keystore().get(k("snapshot"));
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(stored->valueOnDisk);
    EXPECT_EQ(stored->value, Value(joined(pieces)));
    EXPECT_EQ(readBytes(boxFile("box")), encode(Frame::makeValue(k("snapshot"), joined(pieces))));
}

TEST_F(TextPiecesTest, PiecesCutAnywhereAreCheckedAsTheWholeText)
{
    // Valid and broken texts, each cut at random places (characters split
    // included): the first bad byte found across the pieces is the one the
    // whole text's check finds.
    const std::vector<std::string> texts = {
        "",
        "plain ascii only",
        "Ёлка, ёж, 🎄 и € — всё правильно",
        "обрыв в конце \xD0",
        "\x80 лишний байт продолжения в начале",
        "буква \xD0 и потом ASCII",
        "перебор \xE0\x80\x80 длинной формы",
        "суррогат \xED\xA0\x80 запрещён",
        "за пределом \xF4\x90\x80\x80 юникода",
        "четыре байта \xF0\x9F\x8E обрезаны",
        std::string(300, 'a') + "\xC3\xA9" + std::string(300, 'b') + "\xC3" + std::string(300, 'c'),
        std::string(1000, 'z') + "ы" + std::string(1000, 'y'),
    };
    std::mt19937 random(20261218);
    for (const std::string &text : texts) {
        const std::size_t expected = utf8::firstInvalid(reinterpret_cast<const std::uint8_t *>(text.data()),
                                                        text.size());
        for (int round = 0; round < 200; ++round) {
            std::vector<std::string> pieces;
            std::size_t at = 0;
            while (at < text.size()) {
                const std::size_t n = std::uniform_int_distribution<std::size_t>(0, round % 2 ? 3 : 700)(random);
                pieces.push_back(text.substr(at, n));
                at += pieces.back().size();
            }
            const std::vector<std::string_view> parts = views(pieces);
            ASSERT_EQ(utf8::firstInvalid(parts), expected) << text << " in " << pieces.size() << " pieces";
        }
    }
}

TEST_F(TextPiecesTest, WhatAPutRefusesIsRefusedAlikeAndChangesNothing)
{
    auto box = open("box");
    box->put(k("snapshot"), "прежний");
    const auto before = readBytes(boxFile("box"));
    struct Refused {
        const char *name;
        Key key;
        std::vector<std::string> pieces;
    };
    const std::vector<Refused> cases = {
        {"a letter left unfinished at the end", k("snapshot"), {"текст ", "\xD0"}},
        {"a stray continuation byte after a cut", k("snapshot"), {"текст", "\xB9"}},
        {"a lead byte followed by ASCII in the next piece", k("snapshot"), {"текст\xD0", "a"}},
        {"a text key longer than 255 bytes", Key{std::string(256, 'k')}, {"текст"}},
        {"an integer key out of range", Key{std::int64_t{-1}}, {"текст"}},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string_view> parts = views(c.pieces);
        const std::string refused = messageOf([&] { box->putTextPieces(c.key, parts); });
        EXPECT_EQ(refused, messageOf([&] { box->put(c.key, Value(joined(c.pieces))); }));
        EXPECT_NE(refused, "no error");
        EXPECT_EQ(readBytes(boxFile("box")), before);
        EXPECT_EQ(box->get(k("snapshot")), Value("прежний"));
        EXPECT_EQ(box->keys(), std::vector<Key>{k("snapshot")});
        EXPECT_EQ(box->keystore().pendingTransactions(), 0u);
    }
}

class TextPiecesFaultTest : public EngineTest {
protected:
    // A large text (kept on disk) that takes several write calls: a small
    // head, pieces larger than the write buffer, gathered small ones.
    std::vector<std::string> largeText(char letter)
    {
        const std::string large(StorageBackendFile::partBuffer + 10, letter);
        return {"[", large, ",\"ж\",", large, "]"};
    }

    // Fails the n-th write call on the box file (counted from 1), and any
    // other call named, from the moment it is installed.
    io::FaultHook failWrite(int n, io::Fault fault, std::optional<io::Op> alsoFail = std::nullopt)
    {
        // The hook is copied for every call: the count lives outside it.
        auto writes = std::make_shared<int>(0);
        return [this, n, fault, alsoFail, writes](io::Op op, const std::filesystem::path &path) {
            if (path != boxFile("box"))
                return io::Fault::None;
            if (alsoFail && op == *alsoFail)
                return io::Fault::Fail;
            if (op == io::Op::Write && ++*writes == n)
                return fault;
            return io::Fault::None;
        };
    }
};

TEST_F(TextPiecesFaultTest, AWriteThatFailsPartWayIsTakenBackInMemoryAndOnDisk)
{
    for (const int failing : {1, 2, 3}) {
        SCOPED_TRACE("write call " + std::to_string(failing));
        {
            auto box = open("box");
            box->clear();
            const std::vector<std::string> old = largeText('o');
            const std::vector<std::string_view> oldParts = views(old);
            box->putTextPieces(k("snapshot"), oldParts);
            box->put(k("profile"), "анкета");
            const auto before = readBytes(boxFile("box"));
            const std::vector<std::string> fresh = largeText('n');
            const std::vector<std::string_view> parts = views(fresh);
            {
                io::ScopedFaultHook hook(failWrite(failing, io::Fault::Partial));
                EXPECT_THROW(box->putTextPieces(k("snapshot"), parts), FileSystemError);
            }
            EXPECT_EQ(readBytes(boxFile("box")), before);
            EXPECT_EQ(box->backend().writeOffset(), before.size());
            EXPECT_EQ(box->keystore().pendingTransactions(), 0u);
            EXPECT_EQ(box->get(k("snapshot")), Value(joined(old)));

            // The box goes on where it was.
            box->putTextPieces(k("snapshot"), parts);
            EXPECT_EQ(box->get(k("snapshot")), Value(joined(fresh)));
        }
        reopen();
        CaptureStdout();
        auto box = open("box");
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_EQ(box->get(k("snapshot")), Value(joined(largeText('n'))));
        EXPECT_EQ(box->get(k("profile")), Value("анкета"));
    }
}

TEST_F(TextPiecesFaultTest, AFailedWriteThatCouldNotBeCutIsCutAtTheNextOpening)
{
    // As after a process that stopped between two of the batch's write
    // calls: whole bytes of the batch stand in the file, and the record of
    // the running batch in the lock file makes the next opening cut them.
    const std::vector<std::string> old = largeText('o');
    {
        auto box = open("box");
        const std::vector<std::string_view> oldParts = views(old);
        box->putTextPieces(k("snapshot"), oldParts);
        const auto before = boxFileSize("box");
        const std::vector<std::string> fresh = largeText('n');
        const std::vector<std::string_view> parts = views(fresh);
        {
            io::ScopedFaultHook hook(failWrite(3, io::Fault::Fail, io::Op::Truncate));
            EXPECT_THROW(box->putTextPieces(k("snapshot"), parts), FileSystemError);
        }
        EXPECT_GT(boxFileSize("box"), before) << "two write calls of the batch reached the file";
        EXPECT_EQ(box->get(k("snapshot")), Value(joined(old)));
    }
    reopen();
    CaptureStdout();
    auto box = open("box");
    EXPECT_EQ(GetCapturedStdout(), "Recovering corrupted box.\n");
    EXPECT_EQ(box->get(k("snapshot")), Value(joined(old)));
    EXPECT_EQ(box->keys(), std::vector<Key>{k("snapshot")});
}

TEST_F(TextPiecesTest, RewritingTheTextFromPiecesKeepsTheFileBounded)
{
    // The size rule is asked before each write, as for a put: the dead
    // copies of the text are compacted away and the value follows its place.
    auto box = open("box");
    const std::uint64_t threshold = 3 * Keystore::defaultValuesOnDiskFrom;
    box->setDeadBytesThreshold(threshold);
    std::uintmax_t largest = 0;
    for (int i = 0; i < 12; ++i) {
        std::vector<std::string> pieces = cutEvery(Keystore::defaultValuesOnDiskFrom + 1000, 50000);
        pieces.push_back(std::to_string(i));
        const std::vector<std::string_view> parts = views(pieces);
        box->putTextPieces(k("snapshot"), parts);
        largest = std::max(largest, boxFileSize("box"));
        EXPECT_EQ(box->get(k("snapshot")), Value(joined(pieces)));
    }
    EXPECT_LE(largest, 2 * box->keystore().liveBytes() + threshold);
    EXPECT_FALSE(box->compactionFailure());
}

} // namespace
} // namespace orlet::test
