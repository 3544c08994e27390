// The catalogue and the installed languages as JSON, for the desktop page ("i18n.catalog",
// "i18n.languages"). Texts from catalogues and folder names may hold invalid UTF-8: dump with
// nlohmann::json::error_handler_t::replace.
#pragma once

#include <nlohmann/json.hpp>

namespace kelvra {

// {"language", "pluralForms", "messages": {key: text, or [forms] for plural entries}}, keys
// sorted so the output is stable. Safe on any thread.
nlohmann::ordered_json CatalogToJson();

// [{"code":"en","name":"English"}, then per catalogue folder {"code", "name", "translated",
// "total"}], folders sorted without regard to case.
nlohmann::ordered_json ListLanguages();

}  // namespace kelvra
