// Edits of an H.264 stream's parameter sets, for shapes no encoder here
// writes: a set given another id, a PPS naming another SPS, an SPS with
// scaling lists. The units are rewritten bit by bit, emulation prevention
// bytes and trailing bits made anew.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kestrin::test {

// The SPS with another seq_parameter_set_id.
std::string sps_with_id(const std::string &nal, unsigned id);

// The SPS of a High profile with seq_scaling_matrix_present_flag set and
// every list left out (each then falls back as the standard's rule A says).
std::string sps_with_scaling_lists(const std::string &nal);

// The PPS naming another seq_parameter_set_id.
std::string pps_naming(const std::string &nal, unsigned sps_id);

// An Annex B stream with each NAL unit replaced by what `edit` gives for it
// (none, itself, or several), each after a four-byte start code. `edit` is
// given the unit (from its header byte on).
std::string edit_annexb(const std::string &stream,
                        const std::function<std::vector<std::string>(const std::string &nal)> &edit);

// The units of an Annex B stream, from their header bytes on.
std::vector<std::string> annexb_units(const std::string &stream);

} // namespace kestrin::test
