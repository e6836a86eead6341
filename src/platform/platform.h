// Everything the platform layer declares of what differs between the
// systems, for the files that have not yet named the header they need.
#pragma once

#include "platform/atomic_write.h"
#include "platform/byte_order.h"
#include "platform/file_failure.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/stop_request.h"
