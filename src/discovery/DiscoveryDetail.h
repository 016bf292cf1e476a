// Pieces of the device-tree look-up shared by the discovery sources.
#pragma once

#include <string_view>

#include "discovery/Discovery.h"
#include "platform/DeviceTree.h"

namespace fw::detail {

// Fills identity and position of `info` from a matched device node: path, lower-case
// instance id, interface number (mi_), port (address, corrected for interface 2 when
// asked), location, ids from the first hardware id, and the grandparent as hub id.
void FillFromDeviceNode(OSDeviceInfo* info, const DeviceNode& node, std::string_view device_path,
                        bool correct_interface2_port);

// Searches the present devices of one class for the device of this path (its instance id
// occurs in the path, '#' read as '\', not at the first character). 0 matched, 1 the list
// could not be read, 2 no device of the class matched.
int FindDeviceNode(const Guid& device_class, std::string_view device_path, DeviceNode* found);

}  // namespace fw::detail
