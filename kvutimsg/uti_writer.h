// The UTI message writer: one private BBS message in the UTI import format
// for each message line of kind 1 to 10, numbered in the order written, each
// ended by a line that holds only the byte 0xFF. Every write is checked, so
// a UTI file cut short (a full disk) is never taken for a complete one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "kvutimsg/message_reader.h"
#include "platform/text_stream.h"

namespace kvutimsg {

inline constexpr const char* kVersionText = "1.1";

// What carries from one message to the next during a run.
struct UtiState {
    // Number of the last message written; wide enough for any message file.
    std::int32_t message_number = 0;
    std::array<char, 2> echo_flag{'N', '\0'};  // "Y" or "N"
};

// The subject line of a kind, or nullptr for a kind that writes nothing.
const char* uti_subject(int kind);

// Writes the header and the fixed opening of the text for the current
// record: addressee, sender, subject, the next message number, the fixed
// lines, the file, its description, the extra line when there is one and the
// via line with its empty line. False when a write failed.
bool write_uti_header(platform::TextWriter& out, UtiState& state, const MessageRecord& record,
                      const ExtraLine& extra_line, const char* subject);

// Writes one complete message of `kind`; kinds other than 1 to 10 write
// nothing and take no number (and return true). Kinds 6 to 10 first move
// `from_name` into `other_name` and make "KESTRAVA" the sender. False when
// a write failed.
bool write_uti_message(platform::TextWriter& out, UtiState& state, int kind, MessageRecord& record,
                       const ExtraLine& extra_line);

// How a conversion of a whole message file ended.
enum class ConvertStatus {
    done,         // every line read and every message written
    read_failed,  // the message file failed while being read
    write_failed, // a write to the UTI message file failed
};

// A line of the message file that writes no message.
struct SkippedLine {
    std::uint64_t line = 0;  // counted from 1
    std::string kind;        // its first field as written ("" for an empty line)
};

// Reads every line of `messages` and writes its message to `uti`, with the
// record and extra line of the run. Stops at the first failure; the number
// of messages written is state.message_number. The lines that write no
// message go to `skipped` when it is given.
ConvertStatus convert_messages(platform::TextReader& messages, platform::TextWriter& uti, UtiState& state,
                               MessageRecord& record, ExtraLine& extra_line,
                               std::vector<SkippedLine>* skipped = nullptr);

}  // namespace kvutimsg
