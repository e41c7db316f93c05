// Every DirectShow base class of the module, for filters, pins and pages that derive from them.
#pragma once

#include "platform/base/allocator.h"
#include "platform/base/base_filter.h"
#include "platform/base/base_pin.h"
#include "platform/base/class_factory.h"
#include "platform/base/input_pin.h"
#include "platform/base/media_sample.h"
#include "platform/base/media_type.h"
#include "platform/base/module_handle.h"
#include "platform/base/output_pin.h"
#include "platform/base/pos_passthru.h"
#include "platform/base/property_page.h"
#include "platform/base/setup.h"
#include "platform/base/sync.h"
#include "platform/base/unknown.h"
