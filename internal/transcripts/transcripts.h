// Agent transcripts: JSON Lines files that grow while the agent works, read by remote viewers
// in windows of whole lines.
#pragma once

#include "transcripts/chunk.h"
#include "transcripts/locate.h"
