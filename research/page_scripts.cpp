/*
 * Supplies the JavaScript that is run in the results page and in the pages found. Two scripts are
 * fixed resources, read once and kept; the other two are assembled per call from domains and a
 * limit. The assembled ones answer JSON text, which the caller has to parse.
 */
#include "research/page_scripts.h"

#include "resources/resource.h"

namespace vexa::research {
namespace {

// Inside a single-quoted script string.
std::string quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Unescaped, a quote would end the script string early and a final backslash would swallow its
    // closing quote.
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

const std::string& overviewScript() {
  static const std::string script(resources::resource("research/overview_text.js"));
  return script;
}

const std::string& pageContentScript() {
  static const std::string script(resources::resource("research/main_text.js"));
  return script;
}

std::string resultsScript(int64_t limit, const std::string& engineDomain, const std::string& videoDomain) {
  // A later text of over 40 characters replaces the snippet until one fills 200: after 60 and then
  // 120 characters, the 120 stay.
  return "(function(){var r=[];document.querySelectorAll('a[data-ved]').forEach(function(a){var u=a.href;"
         "if(typeof u!=='string'||!u||u.indexOf('http')!==0||u.indexOf('" + quoted(engineDomain) +
         "')!==-1||u.indexOf('" + quoted(videoDomain) + "')!==-1||r.length>=" + std::to_string(limit) +
         ")return;if(r.some(function(e){return e.url===u}))return;var b=a.closest('[data-ved]');"
         "var h=a.querySelector('h3')||b.querySelector('h3');var t=h?h.innerText:a.innerText.substring(0,100);"
         "var s='';b.querySelectorAll('span,div.VwiC3b,div[data-sncf]').forEach(function(e){var x=e.innerText;"
         "if(x.length>40&&s.length<200)s=x.substring(0,200)});if(t.length>3)r.push({url:u,title:t,snippet:s})});"
         "return JSON.stringify(r)})()";
}

std::string linkHarvestScript(const std::string& engineDomain) {
  // Link texts must have 6 to 199 characters once trimmed.
  return "(function(){var r=[];document.querySelectorAll('a[href]').forEach(function(a){var u=a.href;"
         "if(typeof u!=='string'||!u||u.indexOf('http')!==0||u.indexOf('" + quoted(engineDomain) +
         "')!==-1||r.length>=10)return;var t=a.innerText.trim();if(t.length>5&&t.length<200)"
         "r.push({url:u,text:t})});return JSON.stringify(r)})()";
}

}  // namespace vexa::research
