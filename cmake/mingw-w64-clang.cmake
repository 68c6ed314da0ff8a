# Qt for Windows is compiled with clang (scripts/windows/qt.sh says why), against MinGW-w64's
# headers and the C++ library of the GCC that compiles the program, so that the two link as one.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${MINGW_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${MINGW_TRIPLET})
set(CMAKE_AR /usr/bin/${MINGW_TRIPLET}-ar)
set(CMAKE_RANLIB /usr/bin/${MINGW_TRIPLET}-ranlib)

# GCC's own folder (libgcc, libstdc++ and its headers), the posix-threads variant the program uses.
execute_process(COMMAND ${MINGW_TRIPLET}-g++-posix -print-libgcc-file-name
                OUTPUT_VARIABLE gcc_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(gcc_folder "${gcc_libgcc}" DIRECTORY)
set(libstdcxx_headers ${gcc_folder}/include/c++)
# What GCC's MinGW target and its posix driver take for granted, given to clang: thread_local
# variables through emulated TLS (or the two would read different places for the C++ library's
# own, std::call_once's), type_info compared out of line by the C++ library (its tinfo.o defines
# the operator, which clang would otherwise inline and define again), and threads.
set(gcc_target "-femulated-tls -D_REENTRANT")
set(CMAKE_C_FLAGS_INIT "${gcc_target}")
set(CMAKE_CXX_FLAGS_INIT "${gcc_target} -D__GXX_TYPEINFO_EQUALITY_INLINE=0 \
-D__GXX_MERGED_TYPEINFO_NAMES=0 -nostdinc++ -isystem ${libstdcxx_headers} \
-isystem ${libstdcxx_headers}/${MINGW_TRIPLET} -isystem ${libstdcxx_headers}/backward")
# Qt builds only libraries; its configuration's test programs link as GCC's posix driver would,
# with the threads library (LLD takes it in whatever order it is given).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -L${gcc_folder} -lpthread")
