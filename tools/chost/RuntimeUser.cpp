// A C++ library whose load throws and catches one exception: the C++ runtime's per-thread exception
// globals are then made for the loading thread, in the runtime's dynamic TLS when the host loaded the
// runtime with this library, as any C++ plug-in, library or driver a host loads may do.
#include <stdexcept>

namespace
{
struct cThrowsAtLoad
{
    cThrowsAtLoad()
    {
        try
        {
            throw std::runtime_error("at load");
        }
        catch (const std::exception&)
        {
        }
    }
} gThrowsAtLoad;
} // namespace
