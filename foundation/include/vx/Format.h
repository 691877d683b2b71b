// printf-style formatting into std::string, so message texts can be written exactly as the system
// shows them ("... (%d is not in 0..%d)"). Conversions: %d %i %u %x %X %c %s %g %f %e %p %% with the
// usual flags, width and precision; length modifiers are accepted and ignored. Integers of any width
// and signedness, floating values, std::string, std::string_view, C strings and pointers are taken.
// A missing argument prints nothing; a conversion of the wrong kind converts the value.
#pragma once

#include "vx/FormatImpl.h"
