/*
 * Builds the process-wide Workers on the first call; later calls return the same one.
 */
#include "core/async/workers.hpp"

namespace ov::core::async {

Workers& process_workers()
{
    static Workers workers;
    return workers;
}

} // namespace ov::core::async
