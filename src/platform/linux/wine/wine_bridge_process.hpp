#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "platform/linux/unique_fd.hpp"

namespace lumivox::detail {

// A program started with pipes on its standard input and output, standard error inherited or
// going nowhere, the environment inherited with the given variables set and the withheld ones
// left out, and no other descriptor of ours.
// Destroying it ends the program by force if it is still there, and reaps it.
class PipedChild {
  public:
    using Clock = std::chrono::steady_clock;

    static Result<PipedChild> start(const std::vector<std::string>& command,
                                    const std::vector<std::pair<std::string, std::string>>& set,
                                    const std::vector<std::string>& withheld,
                                    bool inheritStandardError);

    PipedChild(PipedChild&& other) noexcept;
    PipedChild& operator=(PipedChild&&) = delete;
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;
    ~PipedChild();

    pid_t pid() const { return pid_; }
    // The read end of the program's standard output, non-blocking.
    int output() const { return output_.get(); }
    // Becomes readable when the program has ended; -1 where the kernel offers no pidfd, and
    // then only the end of the output tells.
    int endSignal() const { return ended_.get(); }

    // Writes all of `bytes` unless the program stops reading until `limit` or has gone away.
    // A write cut short leaves half a line in the pipe: the caller must give up on the program.
    bool write(std::string_view bytes, Clock::time_point limit);
    // The program sees the end of its input.
    void closeInput() { input_.reset(); }
    // Ends the program by force, if it has not ended yet; it is reaped by kill() or on
    // destruction.
    void terminate() const;
    // Ends the program by force, if it has not ended, and reaps it.
    void kill();

  private:
    PipedChild() = default;

    pid_t pid_ = -1;
    UniqueFd input_;
    UniqueFd output_;
    UniqueFd ended_;
};

}  // namespace lumivox::detail
