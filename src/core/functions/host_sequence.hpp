#pragma once

#include "host/sequence.hpp"

// The host's lists and tuples and len(), as the library functions name them.
namespace expr::functions {

using host::as_sequence;
using host::host_len;
using host::HostSequence;
using host::is_list;
using host::make_list;
using host::make_tuple;

}  // namespace expr::functions
