// The one owner of a file descriptor: it closes what it owns once, and nothing it handed over.
#include "util/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

namespace mirevol {
namespace {

// F_GETFD only queries the descriptor, so probing changes nothing; EBADF alone means closed, and
// errno is read only after a -1.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(UniqueFd, ClosesWhatItOwnsAndNothingItHandedOver) {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    const UniqueFd owner(fd);
    EXPECT_TRUE(owner);
    EXPECT_TRUE(is_open(fd));
  }
  // Open nothing between the scope's end and this check: the kernel may reuse the freed number,
  // which would then look open.
  EXPECT_FALSE(is_open(fd)) << "the owner's end closes it";

  fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // The optional lets reset() destroy the moved-from owner while the second still holds the
  // descriptor.
  std::optional<UniqueFd> first(std::in_place, fd);
  const UniqueFd second(std::move(*first));
  first.reset();
  EXPECT_TRUE(is_open(fd)) << "a moved-from owner closes nothing";
  EXPECT_EQ(second.get(), fd);

  fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  {
    UniqueFd owner(fd);
    EXPECT_EQ(owner.release(), fd);
    EXPECT_FALSE(owner);
  }
  EXPECT_TRUE(is_open(fd)) << "a released descriptor is the caller's";
  ::close(fd);

  const UniqueFd failed(::open("/nonexistent/x", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(failed) << "a failed open owns nothing";
}

}  // namespace
}  // namespace mirevol
