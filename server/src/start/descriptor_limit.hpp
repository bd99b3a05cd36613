#pragma once

namespace vt {

// Raises the soft limit of open descriptors to the hard one. Many systems start programs at a
// soft 1,024, which local connections alone could use up; the hard limit is what the user's
// session allows. A failure is logged and changes nothing.
void raise_descriptor_limit();

}  // namespace vt
