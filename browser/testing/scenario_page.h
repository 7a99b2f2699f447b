#pragma once
// For benchmarks: the page that the browser and filter benchmarks measure
// side by side: an order form with two text fields, a select, a check box, a
// text area and two buttons; 200 links; a 100-row table.
#include <string>

namespace vexa::testing {

inline std::string htmlPage(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

inline std::string scenarioPage() {
  std::string body =
      "<form><label>Name <input name='name'></label><label>Email <input name='email' type='email'></label>"
      "<select name='size'><option>Small</option><option>Large</option></select>"
      "<label><input type='checkbox' name='gift'> Gift wrap</label><textarea name='note'></textarea>"
      "<button>Place order</button><button type='reset'>Clear</button></form><nav>";
  for (int i = 1; i <= 200; ++i)
    body += "<a href='/item/" + std::to_string(i) + "'>Item " + std::to_string(i) + "</a> ";
  body += "</nav><table><thead><tr><th>Sku</th><th>Name</th><th>Price</th></tr></thead><tbody>";
  for (int i = 1; i <= 100; ++i)
    body += "<tr><td>S" + std::to_string(i) + "</td><td>Product " + std::to_string(i) + "</td><td>" +
            std::to_string(i * 3) + ".00</td></tr>";
  return htmlPage("Scenario", body + "</tbody></table>");
}

}  // namespace vexa::testing
