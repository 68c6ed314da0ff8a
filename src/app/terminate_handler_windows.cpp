// What ends the program when an exception escapes where none may (a noexcept function, a
// destructor during unwinding). libstdc++'s own handler first names the exception on standard
// error, which a window program does not have, and with it links the C++ name demangler into
// the file (45 KB); the program's own only aborts, as libstdc++'s does once it has written.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {
void __verbose_terminate_handler()
{
    std::abort();
}
} // namespace __gnu_cxx
