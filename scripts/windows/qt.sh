# Sourced by scripts/build-windows.sh: Qt for Windows, cross-built from Debian's qt6-base source
# into a cache folder outside the clone and reused by every later build with the same options.

# The host tools (moc, rcc, uic) are Debian's, so the Windows Qt must be the same version.
qt_version() { dpkg-query -W -f='${Version}' qt6-base-dev-tools; }

# One static Qt: the program ships as a single file. Qt is optimised for size (the download and
# the unpacking run in the program's own code, built for speed) and compiled with clang
# (cmake/mingw-w64-clang.cmake): clang puts each of Qt's functions in a COMDAT section, which
# LLD leaves out when nothing reaches it, where GCC's sections are plain ones that no Windows
# linker drops (and GCC 12's link-time optimisation, which would drop them, fails on Qt for
# MinGW). What is switched off is either never reached by the program or reached only through
# Qt's own plumbing (style sheets, Markdown, ODF, tray icons, unused widgets and dialogs, DTLS,
# OCSP, SOCKS). FreeType stays for the tests' offscreen platform, but out of the program (see
# drop_freetype_font_database).
qt_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DFEATURE_optimize_size=ON
  -DQT_HOST_PATH=/usr
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_icu=OFF
  -DFEATURE_dbus=OFF
  # FEATURE_opengl=OFF alone still leaves dynamic GL on; INPUT_opengl=no is configure -no-opengl.
  -DINPUT_opengl=no
  -DFEATURE_opengl=OFF
  -DFEATURE_vulkan=OFF
  -DFEATURE_sql=OFF
  -DFEATURE_testlib=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_openssl=OFF
  -DFEATURE_schannel=ON
  -DFEATURE_system_zlib=OFF
  -DFEATURE_system_png=OFF
  -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_doubleconversion=OFF
  -DFEATURE_system_freetype=OFF
  -DFEATURE_gif=ON
  -DFEATURE_jpeg=ON
  # Chinese and Latin text needs no OpenType shaping.
  -DFEATURE_harfbuzz=OFF
  -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_ico=OFF
  -DFEATURE_direct2d=OFF
  -DFEATURE_systemtrayicon=OFF
  -DFEATURE_sessionmanager=OFF
  -DFEATURE_textodfwriter=OFF
  -DFEATURE_textmarkdownreader=OFF
  -DFEATURE_textmarkdownwriter=OFF
  -DFEATURE_pdf=OFF
  -DFEATURE_movie=OFF
  -DFEATURE_imageformat_ppm=OFF
  -DFEATURE_imageformat_xbm=OFF
  -DFEATURE_cssparser=OFF
  -DFEATURE_whatsthis=OFF
  -DFEATURE_undocommand=OFF
  -DFEATURE_gestures=OFF
  -DFEATURE_effects=OFF
  -DFEATURE_graphicsview=OFF
  -DFEATURE_graphicseffect=OFF
  -DFEATURE_filesystemmodel=OFF
  -DFEATURE_filedialog=OFF
  -DFEATURE_fscompleter=OFF
  -DFEATURE_colordialog=OFF
  -DFEATURE_fontdialog=OFF
  -DFEATURE_inputdialog=OFF
  -DFEATURE_progressdialog=OFF
  -DFEATURE_errormessage=OFF
  -DFEATURE_wizard=OFF
  -DFEATURE_calendarwidget=OFF
  -DFEATURE_datetimeedit=OFF
  -DFEATURE_lcdnumber=OFF
  -DFEATURE_dial=OFF
  -DFEATURE_splashscreen=OFF
  -DFEATURE_undoview=OFF
  -DFEATURE_commandlinkbutton=OFF
  -DFEATURE_fontcombobox=OFF
  -DFEATURE_keysequenceedit=OFF
  -DFEATURE_columnview=OFF
  -DFEATURE_datawidgetmapper=OFF
  -DFEATURE_tablewidget=OFF
  -DFEATURE_treewidget=OFF
  -DFEATURE_toolbox=OFF
  -DFEATURE_syntaxhighlighter=OFF
  -DFEATURE_textbrowser=OFF
  -DFEATURE_mdiarea=OFF
  -DFEATURE_dockwidget=OFF
  -DFEATURE_splitter=OFF
  -DFEATURE_dtls=OFF
  -DFEATURE_ocsp=OFF
  -DFEATURE_sctp=OFF
  -DFEATURE_socks5=OFF
  -DFEATURE_networkdiskcache=OFF
  -DFEATURE_dnslookup=OFF
  -DFEATURE_gssapi=OFF
  -DFEATURE_topleveldomain=OFF
  -DFEATURE_networklistmanager=OFF
  -DFEATURE_brotli=OFF
  # The program speaks HTTP itself: QNetworkAccessManager's HTTP stack, and the HTTP proxy engine
  # for sockets that links it in, would be dead weight.
  -DFEATURE_http=OFF
  # Widgets the program does not have, which others reach for all the same: combo boxes and the
  # styles for table and tree views, message boxes for a text edit (their details), the styles for
  # tool bars and menu bars; and the Fusion style, which a Windows program only ever gets when it
  # asks for it by name.
  -DFEATURE_tableview=OFF
  -DFEATURE_treeview=OFF
  -DFEATURE_textedit=OFF
  -DFEATURE_mainwindow=OFF
  -DFEATURE_menubar=OFF
  -DFEATURE_statusbar=OFF
  -DFEATURE_style_fusion=OFF
  # The MIME database (a third of a megabyte) serves only file dialogs and drag and drop; dates
  # are only ever shown in the Gregorian calendar.
  -DFEATURE_mimetype_database=OFF
  -DFEATURE_hijricalendar=OFF
  -DFEATURE_islamiccivilcalendar=OFF
  -DFEATURE_jalalicalendar=OFF
)

# Debian's tarball drops the tablet header Qt's Windows plugins include; Wine's LGPL wintab.h
# and pktdef.h (from libwine-dev, unpacked, not installed) serve the same declarations.
mend_qt_source() {
  local src=$1 into=$src/src/3rdparty/wintab
  [ -f "$into/wintab.h" ] && return
  local work
  work=$(mktemp -d)
  (cd "$work" && apt-get download -q libwine-dev >/dev/null 2>&1 && dpkg-deb -x libwine-dev_*.deb root)
  mkdir -p "$into"
  cp "$work"/root/usr/include/wine/wine/windows/{wintab.h,pktdef.h} "$into/"
  rm -rf "$work"
}

# Wine's header is written for Wine's own windows.h: the naming macros it relies on, and the
# calling-convention name Qt's tablet code expects from the original header, are given here
# (wide names, as Qt builds with UNICODE).
adapt_wintab_header() {
  local header=$1/src/3rdparty/wintab/wintab.h
  grep -q 'installer: MinGW lacks' "$header" && return
  {
    printf '%s\n' '/* installer: MinGW lacks the Wine naming macros this header uses. */' \
      '#ifndef WINELIB_NAME_AW' '#define WINELIB_NAME_AW(name) name##W' '#endif' \
      '#ifndef DECL_WINELIB_TYPE_AW' '#define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;' '#endif' \
      '#ifndef API' '#define API WINAPI' '#endif'
    cat "$header"
  } >"$header.new"
  mv "$header.new" "$header"
}

# Qt 6.4's Windows Vista style includes the input dialog's header whether or not that dialog is
# built, which fails with it switched off; the include is guarded as the style's other ones are.
# (This and the next three changes only mend what would fail to build or link with the options
# above, so the cache key need not cover them.)
guard_vista_style_includes() {
  local header=$1/src/plugins/styles/windowsvista/qwindowsvistastyle_p_p.h
  grep -q '^#if QT_CONFIG(inputdialog)' "$header" && return
  sed -i 's|^#include <qinputdialog.h>$|#if QT_CONFIG(inputdialog)\n#include <qinputdialog.h>\n#endif|' "$header"
}

# The same style uses table and tree views and tool bars, and includes the text edit's header,
# without asking whether they are built; those uses are guarded by their features too.
guard_vista_style_widgets() {
  local dir=$1/src/plugins/styles/windowsvista
  grep -q '^#if QT_CONFIG(textedit)$' "$dir/qwindowsvistastyle_p_p.h" && return
  perl -0pi -e 's/\n(#include <qtextedit.h>\n)/\n#if QT_CONFIG(textedit)\n$1#endif\n/' "$dir/qwindowsvistastyle_p_p.h"
  perl -0pi -e '
    s/\n( *newStyle = !qobject_cast<const QTableView\*>\(view\);\n)/\n#if QT_CONFIG(tableview)\n$1#endif\n/;
    s/\n( *if \(qobject_cast<const QTableView\*>\(widget\)\)\n *newStyle = false;\n)/\n#if QT_CONFIG(tableview)\n$1#endif\n/;
    s/\n( *case CE_ToolBar:\n.*?\n *break;\n)/\n#if QT_CONFIG(toolbar)\n$1#endif\n/s;
    s/\n( *else if \(QTreeView \*tree = qobject_cast<QTreeView \*> \(widget\)\) \{\n.*?\n *\}\n)/\n#if QT_CONFIG(treeview)\n$1#endif\n/gs;
  ' "$dir/qwindowsvistastyle.cpp"
}

# Qt 6.4's compatibility file for removed Widgets functions includes the tool bar's and the menu
# bar's headers whether or not those are built; their parts are guarded by their features.
guard_removed_widget_functions() {
  local file=$1/src/widgets/compat/removed_api.cpp
  grep -q '^#if QT_CONFIG(toolbar)$' "$file" && return
  perl -0pi -e 's/\n(#include "qtoolbar.h"\n)/\n#if QT_CONFIG(toolbar)\n$1/; s/\n(#include "qmenubar.h"\n)/\n#endif\n#if QT_CONFIG(menubar)\n$1/; s/\n(\/\/ #include <qotherheader.h>\n)/\n#endif\n$1/' "$file"
}

# With Direct2D off, QtGui leaves its DirectWrite font code out (it asks for both), but Qt 6.4's
# Windows platform plugin still asks for the DirectWrite font database whenever the system
# headers offer it, and the program fails to link; the plugin is made to ask for both as well.
# The program draws its text through GDI, at the display's scale.
guard_directwrite_database() {
  local source=$1/src/plugins/platforms/windows/qwindowsintegration.cpp
  grep -q 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$source" && return
  sed -i 's|^#if QT_CONFIG(directwrite3)$|#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)|' "$source"
}

# The Windows platform plugin offers a FreeType font database on request (-platform
# windows:fontengine=freetype), which alone links FreeType into every program, half a megabyte;
# the request gets the system's font database instead. The offscreen platform keeps FreeType.
drop_freetype_font_database() {
  local source=$1/src/plugins/platforms/windows/qwindowsintegration.cpp
  sed -i 's|^\( *d->m_fontDatabase = \)new QWindowsFontDatabaseFT;$|\1new QWindowsFontDatabase();|' "$source"
  ! grep -q 'new QWindowsFontDatabaseFT' "$source"
}

# Regular expressions reach the program only through Qt's own code (directory name filters,
# variants), never on a hot path: PCRE2's JIT compiler, about 150 KB of the program, is left out,
# as Qt's build does on platforms that have none.
interpret_regular_expressions() {
  local file=$1/src/3rdparty/pcre2/CMakeLists.txt
  sed -i 's/^\(qt_internal_extend_target(BundledPcre2 CONDITION QNX OR UIKIT\)$/\1 OR WIN32/' "$file"
  grep -q '^qt_internal_extend_target(BundledPcre2 CONDITION QNX OR UIKIT OR WIN32$' "$file"
}

# The styles' own pictures (file dialog, dock, tool bar and media icons) serve widgets the program
# does not have; a message box takes its icons from Windows. A third of a megabyte.
drop_style_pictures() {
  local file=$1/src/widgets/CMakeLists.txt
  local application=$1/src/widgets/kernel/qapplication.cpp
  perl -0pi -e 's/\nqt_internal_add_resource\(Widgets "qstyle1?"\n.*?\n\)\n/\n/gs' "$file"
  sed -i '/^    Q_INIT_RESOURCE(qstyle);$/d' "$application"
  ! grep -q '^qt_internal_add_resource(Widgets "qstyle' "$file" && ! grep -q 'Q_INIT_RESOURCE(qstyle)' "$application"
}

# Nothing but a debugging dump of widgets and the reading of "inf" and "nan" bring the C++
# streams and locales of libstdc++ into the program (a third of a megabyte): the dump formats its
# numbers with Qt, and the "C" locale's lower case is ASCII's.
keep_cxx_locales_out() {
  local widget=$1/src/widgets/kernel/qwidget.cpp
  local convert=$1/src/3rdparty/double-conversion/double-conversion/string-to-double.cc
  perl -0pi -e 's/std::stringstream s;\n *s << .<.\n *<< q->width\(\) << .x. << q->height\(\)\n *<< std::showpos << q->x\(\) << q->y\(\)\n *<< .>.;\n( *)flags \+= s.str\(\);/flags += QString::asprintf("<%dx%d%+d%+d>", q->width(), q->height(), q->x(), q->y())\n$1             .toStdString();/' "$widget"
  perl -0pi -e 's/static const std::ctype<char>& cType =\n *std::use_facet<std::ctype<char> >\(std::locale::classic\(\)\);\n( *)return cType.tolower\(ch\);/return ch >= \x27A\x27 && ch <= \x27Z\x27 ? char(ch - \x27A\x27 + \x27a\x27) : ch;/' "$convert"
  ! grep -q 'std::stringstream s;' "$widget" && ! grep -q 'std::locale::classic' "$convert"
}

# The program never writes a picture: the JPEG plugin reads only, which leaves libjpeg's encoder
# and its tables (about 220 KB) out.
read_only_jpeg() {
  local handler=$1/src/plugins/imageformats/jpeg/qjpeghandler.cpp
  grep -A4 '^bool QJpegHandler::write' "$handler" | grep -q '^#if 0$' && return
  perl -0pi -e 's/(bool QJpegHandler::write\(const QImage &image\)\n\{\n)(.*?\n)\}\n/$1    Q_UNUSED(image);\n    return false;\n#if 0\n$2#endif\n}\n/s' "$handler"
  grep -A4 '^bool QJpegHandler::write' "$handler" | grep -q '^#if 0$'
}

# SHA-3, which nothing in the program asks for, comes fully unrolled eight times over (150 KB);
# a loop of two rounds is what Qt's 32-bit builds use.
roll_up_keccak() {
  sed -i 's/^#define Unrolling 24$/#define Unrolling 2/' "$1/src/3rdparty/sha3/KeccakF-1600-opt64-settings.h"
  grep -q '^#define Unrolling 2$' "$1/src/3rdparty/sha3/KeccakF-1600-opt64-settings.h"
}

# Widgets draw through Direct3D only for OpenGL or Quick content, which the program has none of;
# the raster painting it does needs no Direct3D back end (100 KB).
drop_direct3d_rendering() {
  local file=$1/src/gui/rhi/qrhi.cpp
  perl -0pi -e 's/(    case D3D11:\n)#ifdef Q_OS_WIN\n(        r->d = new QRhiD3D11)/$1#if 0\n$2/' "$file"
  grep -A1 '^    case D3D11:$' "$file" | grep -q '^#if 0$'
}

# Prints the prefix of a finished Qt build, building it first when the cache has none. A prefix
# counts as finished only once its stamp exists, which is written after the install succeeded;
# anything else under that name is a broken earlier attempt and is built again.
ensure_qt() {
  local repo=$1 cache_root=$2
  local version key prefix
  version=$(qt_version)
  key=$version-$( { printf '%s\n' "${qt_options[@]}"; cat "$repo"/cmake/mingw-w64{,-clang}.cmake
                    declare -f mend_qt_source drop_freetype_font_database \
                      interpret_regular_expressions drop_style_pictures keep_cxx_locales_out \
                      read_only_jpeg roll_up_keccak drop_direct3d_rendering; } | sha256sum | cut -c1-12)
  prefix=$cache_root/qt-$key
  if [ -f "$prefix/.installer-build-complete" ]; then
    echo "$prefix"
    return
  fi
  mkdir -p "$cache_root/src"
  exec 9>"$cache_root/.lock-$key"
  flock 9
  if [ ! -f "$prefix/.installer-build-complete" ]; then
    local src=$cache_root/src/qt6-base-$version
    fetch_debian_source qt6-base "$version" "$src" >&2
    mend_qt_source "$src" >&2
    adapt_wintab_header "$src"
    guard_vista_style_includes "$src"
    guard_vista_style_widgets "$src"
    guard_removed_widget_functions "$src"
    guard_directwrite_database "$src"
    drop_freetype_font_database "$src"
    interpret_regular_expressions "$src"
    drop_style_pictures "$src"
    keep_cxx_locales_out "$src"
    read_only_jpeg "$src"
    roll_up_keccak "$src"
    drop_direct3d_rendering "$src"
    # An interrupted build resumes in its build folder; only the stamp says a prefix is done.
    local work=$cache_root/build-$key
    rm -rf "$prefix"
    local started=$SECONDS
    echo "== building Qt $version for Windows into $prefix" \
         "(about 7 minutes on 2 cores, longer beside other work) ==" >&2
    cmake -S "$src" -B "$work" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-clang.cmake" \
      -DCMAKE_INSTALL_PREFIX="$prefix" "${qt_options[@]}" >"$cache_root/configure-$key.log" 2>&1 \
      || { tail -n 40 "$cache_root/configure-$key.log" >&2; return 1; }
    nice -n 10 cmake --build "$work" -j "$(nproc)" >"$cache_root/build-$key.log" 2>&1 \
      || { tail -n 40 "$cache_root/build-$key.log" >&2; return 1; }
    cmake --install "$work" >/dev/null
    rm -rf "$work"
    echo "Qt built in $(( (SECONDS - started) / 60 )) minutes" >&2
    touch "$prefix/.installer-build-complete"
  fi
  exec 9>&-
  echo "$prefix"
}
