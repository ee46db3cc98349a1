// spandsp with its internal structures visible: the modem reads the AT receive mode and the S7
// register of its own T.31 instance (to tell commands from data and to time an unanswered "ATA").
#pragma once

#ifndef SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#define SPANDSP_EXPOSE_INTERNAL_STRUCTURES
#endif
#include <spandsp.h>
