// The page the browser gets back from the sign-in call-back: it says so and closes its tab.
#include <fmt/format.h>

#include "store/store.hpp"
#include "vostel/config.hpp"

namespace vostel::store {

// Built once on first call as a function-local static, which C++ initialises thread-safely, and
// returned by reference, so every answer reuses the same text. {0} and {1} take FONT_CSS_BASE and
// FONT_FILE_BASE. Doubled braces are literal braces to fmt, so the CSS rules and the script keep
// their single braces.
const std::string& signed_in_page() {
  static const std::string page = fmt::format(
      R"html(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Vostel</title>
<link rel="preconnect" href="{0}">
<link rel="preconnect" href="{1}" crossorigin>
<link href="{0}/css2?family=Caveat:wght@700&family=Indie+Flower&family=Nothing+You+Could+Do&display=swap" rel="stylesheet">
<style>
*{{margin:0;padding:0;box-sizing:border-box}}
body{{background:#0c0808;color:#e8e0e0;font-family:'Nothing You Could Do',cursive;display:flex;flex-direction:column;align-items:center;justify-content:center;height:100vh}}
.logo{{font-family:'Indie Flower',cursive;font-size:2.4rem;font-weight:400;margin-bottom:2rem;background:linear-gradient(135deg,#fff 0%,#f0e6dc 15%,#fff 30%,#ffe8d6 45%,#fff 55%,#f5d0c0 68%,#fff 80%,#ffe0cc 90%,#fff 100%);-webkit-background-clip:text;background-clip:text;-webkit-text-fill-color:transparent;color:transparent}}
.logo span{{background:linear-gradient(140deg,#c9a84c 0%,#e0c56a 30%,#f0b840 50%,#c9a84c 70%,#d4a030 100%);-webkit-background-clip:text;background-clip:text;-webkit-text-fill-color:transparent;color:transparent;display:inline-block;animation:glint-pulse 3.5s ease-in-out 1s infinite}}
@keyframes glint-pulse{{0%,100%{{transform:scale(1);opacity:1}}10%{{transform:scale(1.15) translateY(-2px);opacity:1}}12.6%{{transform:scale(1);opacity:.85}}17.9%{{transform:scale(1.1) translateY(-1.5px);opacity:1}}20.5%{{transform:scale(1);opacity:.8}}25.4%{{transform:scale(1.06) translateY(-1px);opacity:.95}}27.8%{{transform:scale(1);opacity:.75}}32.1%{{transform:scale(1.03) translateY(-.5px);opacity:.9}}34%{{transform:scale(1);opacity:.7}}40%{{transform:scale(1);opacity:1}}}}
.msg{{text-align:center}}
.msg h1{{font-family:'Caveat',cursive;font-weight:700;color:#c9a84c;font-size:1.3rem;margin-bottom:.5rem}}
.msg p{{font-size:.8rem;opacity:.5}}
</style>
</head>
<body>
<div class="logo">V<span>o</span>stel</div>
<div class="msg">
<h1>Signed in!</h1>
<p>This tab will close in <span id="t">5</span>s...</p>
</div>
<script>
var n=5;
setInterval(function(){{n--;if(n<=0)window.close();document.getElementById('t').textContent=n;}},1000);
</script>
</body>
</html>
)html",
      config::FONT_CSS_BASE, config::FONT_FILE_BASE);
  // The static lives until the program ends, so the reference stays valid for every caller.
  return page;
}

// Content-Length is page.size(), a byte count, which matches the bytes that follow the blank line.
// "Connection: close" fits the listener, which sends this answer once and then closes the
// connection.
std::string signed_in_answer() {
  const auto& page = signed_in_page();
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     page.size(), page);
}

}  // namespace vostel::store
