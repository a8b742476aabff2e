/*
 * Writes the server list as a shareable document and reads servers back from such a document or
 * from plain lines. Import has two steps: preview_import() sorts the text into items, each with a
 * kind or a reason, and changes nothing; apply_import() then adds the new ones to the list in
 * memory and to the config. A text refused as a whole sets the preview's refusal message, and
 * applying that preview adds nothing. Both input forms go through classify(), so they share the
 * same address, port and duplicate rules.
 */
#include "carvell/core/list_exchange.hpp"

#include <algorithm>

#include "carvell/core/address.hpp"
#include "carvell/core/config_file.hpp"
#include "carvell/core/logger.hpp"
#include "carvell/core/panels.hpp"
#include "carvell/core/server_list.hpp"
#include "carvell/core/text.hpp"
#include "carvell/core/utf8.hpp"

namespace panel {

namespace {

constexpr std::size_t kMaxImportedNameGlyphs = 256;
// A document nests no deeper than its server objects; deeper values are dropped unread.
constexpr int kMaxDocumentDepth = 3;

// A fixed ASCII set: the bytes of a multi-byte character do not match, and the locale has no say.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string imported_name(std::string_view name) {
    // trimmed() returns a view into the temporary that single_line() made, so it is copied into a
    // string before that temporary goes.
    const std::string one_line(trimmed(single_line(name, kMaxImportedNameGlyphs)));
    return one_line.empty() ? kDefaultServerName : one_line;
}

// Fills in the item's kind from its address and port, and from what is listed already.
void classify(ImportItem& item, const std::vector<Server>& servers, const std::vector<ImportItem>& earlier) {
    // The address is judged before the port, so an item with both wrong shows the reason for its
    // address.
    if (auto why = address_reason(item.address)) {
        item.reason = *why;
        return;
    }
    if (!address::parse_port(item.port)) {
        item.reason = "the port must be a number from 1 to 65535";
        return;
    }
    const auto same = [&](const std::string& ip, const std::string& port) {
        return address::same_server(ip, port, item.address, item.port);
    };
    // Listed stands for both kinds of duplicate below; the reason tells them apart.
    item.kind = ImportKind::Listed;
    if (std::any_of(servers.begin(), servers.end(), [&](const Server& s) { return same(s.ip, s.port); })) {
        item.reason = "already in your list";
        return;
    }
    // Only earlier items marked New count. One refused for its port does not block a later correct
    // line, and a server already in the list was caught above.
    for (const auto& other : earlier)
        if (other.kind == ImportKind::New && same(other.address, other.port)) {
            item.reason = "named twice in the text";
            return;
        }
    item.kind = ImportKind::New;
}

// "host:port name", "host name" (the default port) or "host:port".
ImportItem item_from_line(std::string_view line, std::size_t number) {
    // The line must be trimmed and not empty, as preview_import() makes sure: front() below needs
    // a first character in the target.
    ImportItem item;
    item.line = number;
    std::size_t end = 0;
    while (end < line.size() && !is_blank(line[end])) ++end;
    const std::string_view target = line.substr(0, end);
    item.name = imported_name(line.substr(end));
    const std::size_t colon = target.rfind(':');
    // The first and the last colon are the same one. "host:22005" passes, "fe80::1" does not.
    const bool one_colon = colon != std::string_view::npos && target.find(':') == colon;
    // For "[::1]:22005" the match is at 4: the address is the first five characters, "[::1]", and
    // the port starts at 6, "22005".
    const std::size_t bracket = target.front() == '[' ? target.find("]:") : std::string_view::npos;
    if (bracket != std::string_view::npos) {  // "[IPv6]:port"
        item.address = std::string(target.substr(0, bracket + 1));
        item.port = std::string(target.substr(bracket + 2));
        return item;
    }
    if (target.front() == '[' || (colon != std::string_view::npos && !one_colon)) {
        item.address = std::string(target);  // IPv6: address_reason says so
        item.port = kDefaultServerPort;
        return item;
    }
    item.address = std::string(target.substr(0, one_colon ? colon : target.size()));
    // The default port applies only without a colon; "host:" gives an empty port, which is left
    // for classify() to judge.
    item.port = one_colon ? std::string(target.substr(colon + 1)) : std::string(kDefaultServerPort);
    return item;
}

// A port may be written as "22005" or as 22005, and both give the same text. Absent members and
// other types, such as true or 1.5, give an empty string.
std::string member_text(const json& server, const char* key) {
    auto it = server.find(key);
    if (it == server.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    return {};
}

ImportPreview preview_document(std::string_view text, const std::vector<Server>& servers) {
    ImportPreview preview;
    // Values nested past the server objects are dropped as they are read, so a hostile
    // nesting builds nothing.
    json document = json::parse(
        text.begin(), text.end(),
        [](int depth, json::parse_event_t, json&) { return depth <= kMaxDocumentDepth; }, false);
    // The order matters: value() throws on anything but an object, so the type is tested first.
    // With exceptions off, a syntax error arrives here as a discarded document.
    if (document.is_discarded() || !document.is_object() || document.value("format", json()) != kListFormat) {
        preview.refused = "This is not a server list: the text starts like a document but is not one.";
        return preview;
    }
    const json version = document.value("version", json());
    if (!version.is_number_integer() || version.get<long long>() < 1) {
        preview.refused = "The server list has no version this launcher knows.";
        return preview;
    }
    // A higher version is refused rather than read in part, since its servers could be laid out in
    // a way unknown here.
    if (version.get<long long>() > kListVersion) {
        preview.refused = "The server list was made by a newer launcher (version " +
                          std::to_string(version.get<long long>()) + "); update this one to import it.";
        return preview;
    }
    const json list = document.value("servers", json());
    if (!list.is_array()) {
        preview.refused = "The server list holds no servers.";
        return preview;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        ImportItem item;
        // In a document the number is the server's place in the array, counted from 1, not a line
        // of the text.
        item.line = i + 1;
        if (list[i].is_object()) {
            item.name = imported_name(member_text(list[i], "name"));
            item.address = member_text(list[i], "address");
            item.port = member_text(list[i], "port");
            if (item.port.empty()) item.port = kDefaultServerPort;
            // The item is classified before it joins the preview, so it is compared with the
            // earlier ones and not with itself.
            classify(item, servers, preview.items);
        } else {
            // An entry of another type is kept with its reason, so the preview shows that it was
            // passed over.
            item.reason = "not a server";
        }
        preview.items.push_back(std::move(item));
    }
    return preview;
}

}  // namespace

std::size_t ImportPreview::count(ImportKind kind) const {
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [&](const ImportItem& item) { return item.kind == kind; }));
}

// An empty selection exports the whole list; otherwise the servers follow the order of the
// indexes, and those out of range are skipped. Only name, address and port are written, so account
// names and passwords stay out of the shared text.
std::string export_document(const std::vector<Server>& servers, const std::vector<int>& which) {
    // The ordered type keeps members in the order they are added; plain json would sort them by
    // key.
    nlohmann::ordered_json document;
    document["format"] = kListFormat;
    document["version"] = kListVersion;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    const auto add = [&](const Server& s) {
        nlohmann::ordered_json entry;
        entry["name"] = s.name;
        entry["address"] = s.ip;
        entry["port"] = s.port;
        list.push_back(std::move(entry));
    };
    if (which.empty())
        for (const auto& s : servers) add(s);
    for (int i : which)
        if (i >= 0 && i < static_cast<int>(servers.size())) add(servers[static_cast<std::size_t>(i)]);
    document["servers"] = std::move(list);
    // Record texts are well-formed; anything else is replaced rather than thrown over.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

ImportPreview preview_import(std::string_view text, const std::vector<Server>& servers) {
    ImportPreview preview;
    // Size and line count are checked on the raw text, before anything is copied or parsed.
    if (text.size() >= kMaxImportBytes) {
        preview.refused = "The text is 1 MB or more: nothing was imported. Import at most a few thousand servers at once.";
        return preview;
    }
    // A last line without a line feed counts too: "a\nb" is two lines.
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (lines >= kMaxImportLines) {
        preview.refused = "The text has 10,000 lines or more: nothing was imported. Import fewer servers at once.";
        return preview;
    }
    const std::string clean = utf8::replace_invalid(text);
    std::string_view body = clean;
    if (body.substr(0, 3) == "\xef\xbb\xbf") body.remove_prefix(3);  // a byte order mark
    if (!trimmed(body).empty() && trimmed(body).front() == '{') return preview_document(trimmed(body), servers);
    std::size_t number = 0, at = 0;
    // The end position is allowed so that the last line is handled when no line feed closes it; at
    // then becomes size + 1 and the loop stops. After a closing line feed one empty line is read
    // and skipped.
    while (at <= body.size()) {
        std::size_t end = body.find('\n', at);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view line = trimmed(body.substr(at, end - at));
        // Blank lines and comments are counted as well, so the number matches what an editor
        // shows.
        ++number;
        at = end + 1;
        if (line.empty() || line.front() == '#') continue;
        ImportItem item = item_from_line(line, number);
        classify(item, servers, preview.items);
        preview.items.push_back(std::move(item));
    }
    if (preview.items.empty()) preview.refused = "The text names no servers.";
    return preview;
}

// Returns how many servers joined the list in memory. If the config cannot be changed, that is
// logged, and the servers stay in the list and in the count.
std::size_t apply_import(ConfigManager& config, std::vector<Server>& servers, const ImportPreview& preview) {
    if (!preview.refused.empty()) return 0;
    std::vector<json> entries;
    for (const auto& item : preview.items) {
        if (item.kind != ImportKind::New) continue;
        // The preview may be older than the list, so the duplicate check is made again. The list
        // grows within this loop, which also covers servers added a moment ago.
        const bool listed = std::any_of(servers.begin(), servers.end(), [&](const Server& s) {
            return address::same_server(s.ip, s.port, item.address, item.port);
        });
        if (listed) continue;
        Server server;
        server.name = item.name;
        server.ip = item.address;
        server.port = item.port;
        // The config entry is made before the server is moved into the list and loses its texts.
        entries.push_back(server_entry(server));
        servers.push_back(std::move(server));
    }
    if (entries.empty()) return 0;
    // One change to the document for the whole import.
    try {
        json list = config.get("servers");
        if (!list.is_array()) list = json::array();
        for (auto& entry : entries) list.push_back(std::move(entry));
        config.set("servers", list);
    } catch (const std::exception& e) {
        logger::err("Could not add the imported servers to the config: {}", e.what());
    }
    return entries.size();
}

}  // namespace panel
