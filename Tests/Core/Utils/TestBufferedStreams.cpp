/*
 * Checks two buffered file streams, one that works in pages and one that works through a window,
 * and the text file builders, by comparing what they report with the bytes that are really on
 * disk. A test usually fills a file in a temporary folder with Digits, drives a stream over it and
 * reads the file back through a separate path with ReadBytes. Buffered bytes may stay in memory
 * until a commit, flush, close or destruction, so many tests keep the stream in an inner block and
 * compare only after that block ends. CheckAgainstModel runs the same random operations over both
 * stream classes, with a plain string as the reference. The last tests write to a pipe and a
 * socket, where seeking back is impossible.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "Platform/FilesTestSupport.h"
#include "Core/Utils/Kestro.Core.Utils.BufferedStreams.h"
#include "Core/Utils/Kestro.Core.Utils.TextFileBuilder.h"

using namespace Kestro::Core;
using KestroTest::ReadBytes;
using KestroTest::TTempFolder;
using KestroTest::WriteBytes;

namespace {

// The byte at offset i is the last decimal digit of i, so a value read back shows which offset it
// came from: offset 20 gives '0', offset 99 gives '9'.
std::string Digits(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

TEST(TpsBufferedHandleStream, PageSizeIsRoundedAndCapped) {
  TTempFolder tmp;
  // Page sizes go up to the next multiple of 1024 and stop at 32768: 5000 becomes 5 * 1024 = 5120,
  // 100000 is cut to 32768 and 1 becomes 1024. Zero is refused instead of being rounded up.
  TpsBufferedFileStream a(tmp.File("a"), fmCreate, 5000);
  EXPECT_EQ(a.PageSize(), 5120);
  TpsBufferedFileStream b(tmp.File("b"), fmCreate, 100000);
  EXPECT_EQ(b.PageSize(), 32768);
  TpsBufferedFileStream c(tmp.File("c"), fmCreate, 1);
  EXPECT_EQ(c.PageSize(), 1024);
  EXPECT_THROW(TpsBufferedFileStream(tmp.File("d"), fmCreate, 0), EArgumentException);
  EXPECT_THROW(TpsBufferedFileStream(tmp.File("no/such/e"), fmOpenRead, 1024), EOSError);
}

TEST(TpsBufferedHandleStream, NeverSeeksPastItsEnd) {
  TTempFolder tmp;
  WriteBytes(tmp.File("f"), Digits(100));
  {
    TpsBufferedFileStream s(tmp.File("f"), fmOpenReadWrite, 1024);
    EXPECT_EQ(s.GetSize(), 100);
    // The end itself (100) is a valid position, one byte further is not. The stream can therefore
    // grow only by writing at its end, which takes it from 100 to 102 bytes here.
    EXPECT_THROW(s.Seek(101, TSeekOrigin::soBeginning), EOSError);
    EXPECT_THROW(s.Seek(-1, TSeekOrigin::soBeginning), EOSError);
    EXPECT_EQ(s.Seek(0, TSeekOrigin::soEnd), 100);
    s.WriteBytes("XY");
    EXPECT_EQ(s.GetSize(), 102);
    EXPECT_EQ(s.FileName(), tmp.File("f"));
  }
  EXPECT_EQ(ReadBytes(tmp.File("f")), Digits(100) + "XY");
}

TEST(TpsBufferedHandleStream, CommitIsWhatReachesTheFile) {
  TTempFolder tmp;
  WriteBytes(tmp.File("f"), Digits(100));
  TpsBufferedFileStream s(tmp.File("f"), fmOpenReadWrite, 1024);
  s.SetPosition(10);
  s.WriteBytes("abc");
  EXPECT_EQ(ReadBytes(tmp.File("f")), Digits(100));  // still in the page
  s.Commit();
  std::string expected = Digits(100);
  expected.replace(10, 3, "abc");
  EXPECT_EQ(ReadBytes(tmp.File("f")), expected);  // the bytes around are kept
  char buf[4] = {};
  // The write left the position at 13. Going back to 9 makes one read span an old byte ('9') and
  // the three new ones.
  s.SetPosition(9);
  EXPECT_EQ(s.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "9abc");
}

TEST(TpsBufferedHandleStream, ShrinkingDropsBytesOfTheDirtyPage) {
  TTempFolder tmp;
  {
    TpsBufferedFileStream s(tmp.File("f"), fmCreate, 1024);
    s.WriteBytes(Digits(2500));
    // 2500 bytes reach into a third 1024-byte page, and the cut at 1500 falls inside the second.
    // The position was 2500 and must come back to the new end. Bytes past the cut that were still
    // waiting in memory must not be written later, or the file would be longer than the expected
    // 1501 bytes.
    s.SetSize(1500);
    EXPECT_EQ(s.GetPosition(), 1500);
    s.WriteBytes("Z");
  }
  EXPECT_EQ(ReadBytes(tmp.File("f")), Digits(1500) + "Z");
}

TEST(TpsBufferedHandleStream, AFullDiskRaisesInsteadOfLosingData) {
  // On Linux this device opens normally but fails every write with "no space left", so errors show
  // up only when buffered bytes are really sent.
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  {
    // The test owns the descriptor and closes it after the block, so it is still open while the
    // stream is being destroyed.
    TpsBufferedHandleStream s(fd, 1024);
    s.WriteBytes("abc");
    EXPECT_THROW(s.Commit(), EOSError);
  }
  ::close(fd);
  TBufferedFileStream w("/dev/full", fmOpenWrite, 16);
  // Three bytes fit in the 16-byte window, so this write succeeds and the error appears at the
  // flush. The 64 bytes below do not fit and must reach the device within the call itself.
  w.WriteBytes("abc");
  EXPECT_THROW(w.FlushBuffer(), EOSError);
  EXPECT_THROW(w.WriteBytes(std::string(64, 'x')), EOSError);  // a transfer past the window
}

TEST(TBufferedFileStream, WritesInTheMiddleKeepTheBytesAround) {
  TTempFolder tmp;
  WriteBytes(tmp.File("f"), Digits(100));
  {
    TBufferedFileStream s(tmp.File("f"), fmOpenReadWrite, 16);
    // Bytes 10 to 12 lie inside the first 16-byte window. There is no explicit flush: destroying
    // the stream has to write them out without damaging their neighbours.
    s.SetPosition(10);
    s.WriteBytes("abc");
  }
  std::string expected = Digits(100);
  expected.replace(10, 3, "abc");
  EXPECT_EQ(ReadBytes(tmp.File("f")), expected);
}

TEST(TBufferedFileStream, ReadsInsideTheWindowDoNotTouchTheFile) {
  TTempFolder tmp;
  WriteBytes(tmp.File("f"), Digits(100));
  TBufferedFileStream s(tmp.File("f"), fmOpenRead, 32);
  EXPECT_EQ(s.BufEndPos(), 32);  // the window is filled at creation
  // Change the file behind the stream's back.
  int fd = ::open(tmp.File("f").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, std::string(100, '#').data(), 100), 100);
  ::close(fd);
  char buf[40];
  // Offset 20 is inside the window loaded at creation (0 to 31), so the old digits come back
  // although the file now holds only '#'.
  s.SetPosition(20);
  ASSERT_EQ(s.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");  // from the window
  s.SetPosition(0);
  ASSERT_EQ(s.Read(buf, 32), 32);  // as large as the window: from the file
  EXPECT_EQ(std::string(buf, 32), std::string(32, '#'));
  std::vector<uint8_t> bytes(8);
  // The arguments are a start index and a count: 2 + 6 just fits the 8 elements, while 4 + 6 = 10
  // below does not. The position is 32 by now, beyond the bytes loaded at creation, so the data is
  // the changed file's.
  EXPECT_EQ(s.Read(bytes, 2, 6), 6);
  EXPECT_EQ(bytes[2], '#');
  EXPECT_THROW(s.Read(bytes, 4, 6), EArgumentOutOfRangeException);
}

// A position past the end is no data: like a plain file, the stream only
// grows when something is written there.
TEST(TBufferedFileStream, SeekingPastTheEndDoesNotGrowTheStream) {
  TTempFolder tmp;
  WriteBytes(tmp.File("f"), Digits(10));
  {
    TBufferedFileStream s(tmp.File("f"), fmOpenReadWrite, 100);
    EXPECT_EQ(s.Seek(20, TSeekOrigin::soBeginning), 20);
    EXPECT_EQ(s.GetSize(), 10);
    char buf[4];
    EXPECT_EQ(s.Read(buf, 4), 0);
    EXPECT_EQ(s.Seek(5, TSeekOrigin::soBeginning), 5);
    EXPECT_EQ(s.GetSize(), 10);
    // A relative seek counts from the current position, 5 + 30 = 35, even though that is past the
    // end at 10. Only the write extends the stream, to 35 + 2 = 37 bytes, and the 25 bytes between
    // 10 and 35 must read as zeros.
    EXPECT_EQ(s.Seek(30, TSeekOrigin::soCurrent), 35);
    EXPECT_EQ(s.GetSize(), 10);
    s.WriteBytes("XY");
    EXPECT_EQ(s.GetSize(), 37);
  }
  EXPECT_EQ(ReadBytes(tmp.File("f")), Digits(10) + std::string(25, '\0') + "XY");
}

// Random reads, writes, seeks and size changes against a plain string.
template <class Stream, class Make>
void CheckAgainstModel(Make make, const std::string& file) {
  // The fixed seed gives the same sequence on each run, so a failure at a reported step can be
  // reproduced.
  std::mt19937 rng(12345);
  std::string model = Digits(3000);
  WriteBytes(file, model);
  {
    // The stream is made only after the file has its 3000 bytes, because the factories open an
    // existing file and a stream may load data at creation.
    std::unique_ptr<Stream> s = make();
    int64_t pos = 0;
    for (int step = 0; step < 3000; ++step) {
      // Of the ten values, three seek, three read, three write and one changes the size.
      int op = static_cast<int>(rng() % 10);
      if (op < 3) {
        // The + 1 lets the target be the end itself but nothing beyond it, since the paged stream
        // refuses such positions. Throughout the loop pos must stay within the model's size: the
        // read branch subtracts it from the size and passes it to substr, which throws when it is
        // too large.
        pos = static_cast<int64_t>(rng() % (model.size() + 1));
        ASSERT_EQ(s->Seek(pos, TSeekOrigin::soBeginning), pos);
      } else if (op < 6) {
        int64_t n = static_cast<int64_t>(rng() % 3000);
        std::string buf(static_cast<size_t>(n), '\0');
        int64_t got = s->Read(buf.data(), n);
        // A read near the end is short: at position 2900 of 3000 bytes, asking for 500 must return
        // 100.
        int64_t want = std::min<int64_t>(n, static_cast<int64_t>(model.size()) - pos);
        ASSERT_EQ(got, want) << "step " << step;
        ASSERT_EQ(buf.substr(0, static_cast<size_t>(got)), model.substr(static_cast<size_t>(pos), static_cast<size_t>(got)))
            << "step " << step;
        pos += got;
      } else if (op < 9) {
        size_t n = rng() % 2500;
        std::string data(n, static_cast<char>('a' + rng() % 26));
        ASSERT_EQ(s->Write(data.data(), static_cast<int64_t>(n)), static_cast<int64_t>(n));
        // The model has to grow first, because replace would otherwise overwrite only up to its
        // old end.
        if (static_cast<size_t>(pos) + n > model.size()) model.resize(static_cast<size_t>(pos) + n);
        model.replace(static_cast<size_t>(pos), n, data);
        pos += static_cast<int64_t>(n);
      } else {
        int64_t size = static_cast<int64_t>(rng() % 6000);
        // Sizes up to 5999 both cut and extend the stream; added bytes must be zeros, as in the
        // model.
        s->SetSize(size);
        model.resize(static_cast<size_t>(size), '\0');
        // The position after a size change is taken from the stream instead of being predicted.
        // The check only demands that it is not past the new end, which keeps pos valid for the
        // next step.
        pos = s->Seek(0, TSeekOrigin::soCurrent);
        ASSERT_LE(pos, size);
      }
      ASSERT_EQ(s->GetSize(), static_cast<int64_t>(model.size())) << "step " << step;
    }
  }
  // The stream is gone by now, so this also covers what was still buffered after the last step.
  EXPECT_EQ(ReadBytes(file), model);
}

TEST(TpsBufferedHandleStream, BehavesLikeAPlainFile) {
  TTempFolder tmp;
  CheckAgainstModel<TpsBufferedFileStream>(
      [&] { return std::make_unique<TpsBufferedFileStream>(tmp.File("m"), fmOpenReadWrite, 1024); }, tmp.File("m"));
}

TEST(TBufferedFileStream, BehavesLikeAPlainFile) {
  TTempFolder tmp;
  // The 1000-byte window is smaller than the largest reads (2999) and writes (2499), so transfers
  // both within and beyond its size occur.
  CheckAgainstModel<TBufferedFileStream>(
      [&] { return std::make_unique<TBufferedFileStream>(tmp.File("m"), fmOpenReadWrite, 1000); }, tmp.File("m"));
}

// A seek whose target lies beyond the 64-bit range is an error like any
// other bad position, and leaves the stream where it was.
TEST(StreamSeeks, TargetsBeyondTheRangeAreRefused) {
  constexpr int64_t Max = std::numeric_limits<int64_t>::max();
  constexpr int64_t Min = std::numeric_limits<int64_t>::min();
  TTempFolder tmp;
  WriteBytes(tmp.File("f"), Digits(100));
  TMemoryStream memory;
  memory.WriteBytes(Digits(100));
  TpsBufferedFileStream paged(tmp.File("f"), fmOpenReadWrite, 1024);
  TBufferedFileStream windowed(tmp.File("f"), fmOpenReadWrite, 1000);
  for (TStream* s : std::initializer_list<TStream*>{&memory, &paged, &windowed}) {
    s->SetPosition(10);
    // From position 10, adding Max overflows int64_t. From the end, 100 + Min is representable but
    // far below zero. Reading "01" afterwards shows that the data position did not move either,
    // not just the reported one.
    EXPECT_ANY_THROW(s->Seek(Max, TSeekOrigin::soCurrent));
    EXPECT_ANY_THROW(s->Seek(Min, TSeekOrigin::soEnd));
    EXPECT_EQ(s->GetPosition(), 10);
    char two[2];
    s->ReadBuffer(two, 2);
    EXPECT_EQ(std::string(two, 2), "01");
  }
  std::vector<uint8_t> buffer(4);
  // 2 + Max would wrap to a negative number, so a bounds check that simply adds start and count
  // would let it through. The last line, 2 + 2 = 4, is the largest count that fits.
  EXPECT_THROW(windowed.Read(buffer, 2, Max), EArgumentOutOfRangeException);
  EXPECT_THROW(windowed.Write(buffer, Max, 2), EArgumentOutOfRangeException);
  EXPECT_EQ(windowed.Read(buffer, 2, 2), 2);
}

TEST(TBufferedTextFileBuilder, MarkFirstThenText) {
  TTempFolder tmp;
  const std::string file = tmp.File("out.txt");
  {
    auto b = CreateBufferedTextFileBuilder(file, fmCreate, 0x20000, false, TEncoding::UTF8());
    EXPECT_TRUE(b->IsEmpty());
    // The three-byte UTF-8 mark is already counted in the position, yet the builder is empty as
    // long as no text follows it.
    EXPECT_EQ(b->GetPosition(), 3);
    b->WriteChar(U'x');
    EXPECT_FALSE(b->IsEmpty());
    b->WriteLine("é😀");
    b->Write("end");
    EXPECT_EQ(b->GetFileName(), file);
    b->Flush();
    EXPECT_EQ(ReadBytes(file), "\xEF\xBB\xBFxé😀\r\nend");
    // Offset 3 is the first byte after the mark. 'y' replaces 'x' one byte for one byte, so the
    // rest of the text stays intact.
    b->SetPosition(3);
    b->WriteChar(U'y');
    b->Close();
    // The size stays available after Close: 3 for the mark, 1 + 2 + 4 for the characters, 2 for
    // the line end and 3 for "end" make 15. Asking for or setting the position then raises, while
    // another Flush or Close is accepted quietly.
    EXPECT_EQ(b->GetSize(), 15);
    try {
      b->GetPosition();
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "File is Closed!");
    }
    EXPECT_THROW(b->SetPosition(0), Exception);
    b->Flush();
    b->Close();
  }
  EXPECT_EQ(ReadBytes(file), "\xEF\xBB\xBFyé😀\r\nend");

  auto u = CreateBufferedTextFileBuilder(tmp.File("u16.txt"), fmCreate, 64, false, TEncoding::Unicode());
  EXPECT_EQ(u->GetPosition(), 2);
  EXPECT_TRUE(u->IsEmpty());
  u->Write("é");
  u->Close();
  // The length is given explicitly because the expected text ends in a zero byte, at which a plain
  // literal would be cut off.
  EXPECT_EQ(ReadBytes(tmp.File("u16.txt")), std::string("\xFF\xFE\xE9\x00", 4));

  // Without an encoding no mark is written, and each of the two characters becomes one byte, as in
  // Windows-1252, where the euro sign is 0x80.
  auto ansi = CreateBufferedTextFileBuilder(tmp.File("ansi.txt"), fmCreate, 64, false, nullptr);
  EXPECT_TRUE(ansi->IsEmpty());
  ansi->Write("é€");
  ansi->Close();
  EXPECT_EQ(ReadBytes(tmp.File("ansi.txt")), "\xE9\x80");
}

TEST(TBufferedTextFileBuilder, DeleteOnCloseLeavesNoFile) {
  TTempFolder tmp;
  const std::string file = tmp.File("gone.txt");
  {
    auto b = CreateBufferedTextFileBuilder(file, fmCreate, 1024, true, TEncoding::UTF8());
    b->WriteLine("temporary");
    b->Close();
    // Close alone keeps the file; it disappears when the builder itself is released at the end of
    // the block.
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  // Many lines through a small window.
  {
    // This builder is never closed explicitly, so its release must write out the remaining text,
    // unlike a replacing builder, which drops it.
    auto b = CreateBufferedTextFileBuilder(tmp.File("big.txt"), fmCreate, 100, false, TEncoding::UTF8());
    for (int i = 0; i < 1000; ++i) b->WriteLine("line " + std::to_string(i));
  }
  std::string big = ReadBytes(tmp.File("big.txt"));
  EXPECT_EQ(big.substr(0, 11), "\xEF\xBB\xBFline 0\r\n");
  EXPECT_EQ(big.substr(big.size() - 10), "line 999\r\n");
}

// A replacing builder leaves the old file whole until Close, and nothing
// beside it when it is dropped unclosed (a write that failed part way).
TEST(TBufferedTextFileBuilder, ReplacingBuilderReplacesOnlyOnClose) {
  TTempFolder tmp;
  const std::string file = tmp.File("export.xml");
  WriteBytes(file, "old");
  {
    auto b = CreateReplacingTextFileBuilder(file, 64, TEncoding::UTF8());
    for (int i = 0; i < 100; ++i) b->WriteLine("part " + std::to_string(i));  // past the window
    // About 890 bytes have gone through a 64-byte window, so most of the text has already left
    // memory, and still the target is untouched.
    EXPECT_EQ(ReadBytes(file), "old");
  }
  EXPECT_EQ(ReadBytes(file), "old");
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp.File(""))) names.push_back(e.path().filename());
    return names;
  };
  // Listing the whole folder also catches a leftover temporary file, whatever its name.
  EXPECT_EQ(entries(), std::vector<std::string>{"export.xml"});
  auto b = CreateReplacingTextFileBuilder(file, 64, TEncoding::UTF8());
  b->WriteLine("new");
  b->Close();
  EXPECT_EQ(ReadBytes(file), "\xEF\xBB\xBFnew\r\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"export.xml"});
  // No such folder: the temporary file cannot be made.
  EXPECT_THROW(CreateReplacingTextFileBuilder(tmp.File("no/such/folder.xml"), 64, nullptr), EFCreateError);
}

// A named pipe takes the text in place, in order, past many windows (a pipe
// cannot seek back to where a window began); it stays a pipe.
TEST(TBufferedTextFileBuilder, ReplacingBuilderWritesAPipeInPlace) {
  TTempFolder tmp;
  const std::string fifo = tmp.File("export.xml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened first without waiting: the builder's open goes on at once, and
  // the text (smaller than the pipe's buffer) waits in it.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string expected = "\xEF\xBB\xBF";
  auto b = CreateReplacingTextFileBuilder(fifo, 64, TEncoding::UTF8());
  for (int i = 0; i < 100; ++i) {
    b->WriteLine("part " + std::to_string(i));
    expected += "part " + std::to_string(i) + "\r\n";
    if (i % 7 == 0) b->Flush();  // a window sent part full goes on after what was sent
  }
  EXPECT_FALSE(b->IsEmpty());
  b->Close();
  // The size counts the mark and all lines sent: 3 + 10 * 8 + 90 * 9 = 893 bytes. This thread
  // reads only after Close, so the text must stay below the pipe's capacity or a write would block
  // forever.
  EXPECT_EQ(b->GetSize(), static_cast<int64_t>(expected.size()));
  std::string got;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
  ::close(reader);
  EXPECT_EQ(got, expected);
  struct stat st {};
  EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

// A socket that listens is connected to and only written: what its peer
// sends (here before it shuts its side) is never read into the text.
TEST(TBufferedTextFileBuilder, ReplacingBuilderOnlyWritesASocket) {
  TTempFolder tmp;
  const std::string name = tmp.File("export.sock");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and the name must be shorter than its field, which leaves a terminating
  // zero after the copy.
  ASSERT_LT(name.size(), sizeof address.sun_path);
  name.copy(address.sun_path, name.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the builder is made, so its connection can queue even if the peer
  // thread has not reached accept yet.
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string got;
  std::thread peer([&] {
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    const std::string noise = "a reply the export must not take in";
    // MSG_NOSIGNAL turns a connection that is already closed into an error result; otherwise
    // SIGPIPE could end the whole test program.
    [[maybe_unused]] const ssize_t sent = ::send(c, noise.data(), noise.size(), MSG_NOSIGNAL);
    ::shutdown(c, SHUT_WR);
    char buffer[4096];
    // This loop ends only when the builder's side closes, so the builder has to finish before the
    // join.
    for (ssize_t n; (n = ::read(c, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    ::close(c);
  });
  {
    auto b = CreateReplacingTextFileBuilder(name, 64, TEncoding::UTF8());
    b->WriteLine("new");
    b->Close();
  }
  // Joining first makes it valid to read got here, since the peer thread appends to it without a
  // lock.
  peer.join();
  ::close(listener);
  EXPECT_EQ(got, "\xEF\xBB\xBFnew\r\n");
}

}  // namespace
