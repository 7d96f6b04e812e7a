// FFmpeg's own messages in the command: how many it shows, and that they go
// through the progress view rather than across it.
#pragma once

namespace kestrin::cli {

// verbosity 0: only errors; 1: warnings too; 2 or more: everything.
void route_ffmpeg_messages(int verbosity);

// Ends a message FFmpeg left without its line end, before the program exits.
void finish_ffmpeg_messages();

} // namespace kestrin::cli
