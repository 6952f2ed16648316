/*
 * Answers a model search call by scraping the library's page into a JSON array.
 */
#include "commands/handlers.h"
#include "commands/models/search_page.h"

namespace corvala::commands {

OJson search_model(Invocation& inv) {
  const std::string keyword = inv.text("keyword");
  return search_results_json(search_models(keyword));
}

}  // namespace corvala::commands
