#include "ui/mainwindow/TextLocale.h"

#include <langinfo.h>
#include <locale.h>

#include <string>

namespace ld {

void UseUtf8TextLocale() {
    // Text is UTF-8 everywhere inside the client; a session without a locale (or a non-UTF-8
    // one) would make GTK treat the Chinese texts as another encoding.
    if (std::string(nl_langinfo(CODESET)) != "UTF-8") setlocale(LC_CTYPE, "C.UTF-8");
}

} // namespace ld
