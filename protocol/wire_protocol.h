// Every protocol the phone speaks, for the code that reads and writes several of them: the
// message frame (message.h), the base call protocol (call_messages.h), the quality link
// between Orvane phones (quality.h), Orvane's directory extension (directory_extension.h) and the
// private call (private_call.h). A source that speaks one of them includes that one alone.
#pragma once

#include "protocol/call_messages.h"
#include "protocol/directory_extension.h"
#include "protocol/message.h"
#include "protocol/private_call.h"
#include "protocol/quality.h"
