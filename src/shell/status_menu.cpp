/*
 * Flattens a menu tree into a table of nodes and answers the menu protocol's calls from that
 * table. A node's index in the table is its id on the bus, so numbering and lookup must agree, and
 * an id from a caller is checked before it is used as an index. Replies are built afresh on each
 * call and handed back floating for the caller to send. Nothing is kept here between calls: the
 * table, its revision and the receiver of choices are passed in.
 */
#include "shell/status_menu.h"

#include <string>
#include <utility>

namespace varnela::shell {
namespace {

// The menu protocol marks a mnemonic with '_' where the toolkit's menus use '&' (the first one
// not at the end).
std::string menu_label(std::string caption) {
    // "&Quit" becomes "_Quit"; in "Quit&" the mark is the last character, so the caption stays as
    // it is.
    auto at = caption.find('&');
    if (at != std::string::npos && at + 1 < caption.size()) caption[at] = '_';
    return caption;
}

// Numbers depth first: entries A, submenu B holding C, and D get ids 1, 2, 3 and 4. The id is read
// before the push, so it equals the new node's index. The parent is passed as an index because a
// push can move the vector's storage and would leave a reference dangling.
void add_nodes(std::vector<MenuNode>& nodes, int parent, const std::vector<MenuEntry>& entries) {
    for (const auto& e : entries) {
        int id = static_cast<int>(nodes.size());
        nodes.push_back({e.kind, e.id, menu_label(e.caption), e.enabled, {}});
        nodes[parent].children.push_back(id);
        if (e.kind == MenuEntry::Kind::Submenu) add_nodes(nodes, id, e.children);
    }
}

// A null or empty list asks for every property. The array from g_variant_get_strv is ours to free,
// but its strings still belong to `names`.
bool wanted(GVariant* names, const char* name) {
    if (!names || g_variant_n_children(names) == 0) return true;
    gsize n = 0;
    const gchar** list = g_variant_get_strv(names, &n);
    bool found = false;
    for (gsize i = 0; i < n && !found; ++i) found = g_strcmp0(list[i], name) == 0;
    g_free(list);
    return found;
}

// Properties at their protocol default are left out, so "enabled" appears just when it is false.
// The root has no label but is of kind Submenu, so it still carries "children-display".
GVariant* node_properties(const MenuNode& node, int id, GVariant* names) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // Each value arrives floating. The builder takes it over; an unwanted one must be sunk and
    // released here or it would leak.
    auto add = [&](const char* key, GVariant* value) {
        if (wanted(names, key))
            g_variant_builder_add(&props, "{sv}", key, value);
        else
            g_variant_unref(g_variant_ref_sink(value));
    };
    if (node.kind == MenuEntry::Kind::Separator) {
        add("type", g_variant_new_string("separator"));
    } else if (id != 0) {
        add("label", g_variant_new_string(node.label.c_str()));
        if (!node.enabled) add("enabled", g_variant_new_boolean(FALSE));
    }
    if (node.kind == MenuEntry::Kind::Submenu) add("children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&props);
}

// Depth 0 gives the node alone, 1 adds its direct children, and -1 gives the whole subtree, since
// counting down from -1 never meets 0.
GVariant* layout(const StatusMenu& item, int id, int depth, GVariant* names) {
    GVariantBuilder kids;
    g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
    if (depth != 0)
        for (int child : item.nodes[id].children)
            g_variant_builder_add(&kids, "v", layout(item, child, depth - 1, names));
    return g_variant_new("(i@a{sv}av)", id, node_properties(item.nodes[id], id, names), &kids);
}

bool known(const StatusMenu& item, gint32 id) { return id >= 0 && id < static_cast<gint32>(item.nodes.size()); }

// A click on an entry that can be chosen goes to `chosen`; false when the id names none.
bool menu_event(const StatusMenu& item, gint32 id, const char* event, const MenuChoice& chosen) {
    // Events other than a click, and clicks on separators, submenus or disabled entries, still
    // return true: the id was valid, there is just nothing to report.
    if (!known(item, id)) return false;
    const MenuNode& node = item.nodes[id];
    if (g_strcmp0(event, "clicked") == 0 && node.kind == MenuEntry::Kind::Item && node.enabled) chosen(node.entry);
    return true;
}

MenuAnswer answered(GVariant* value) { return {true, value, 0, nullptr}; }

MenuAnswer unknown_entry() { return {false, nullptr, G_DBUS_ERROR_INVALID_ARGS, "no such menu entry"}; }

}  // namespace

std::vector<MenuNode> number_menu(const std::vector<MenuEntry>& menu) {
    // Node 0 exists before any entry is added, so an empty menu still has a root to serve.
    std::vector<MenuNode> nodes(1);
    add_nodes(nodes, 0, menu);
    return nodes;
}

MenuAnswer answer_menu_call(const StatusMenu& item, const std::string& method, GVariant* params,
                            const MenuChoice& chosen) {
    if (method == "GetLayout") {
        gint32 parent = 0, depth = -1;
        GVariant* names = nullptr;
        // The '@' formats hand out a reference of our own, so `names` is released on the error
        // path as well as after the layout is built.
        g_variant_get(params, "(ii@as)", &parent, &depth, &names);
        if (!known(item, parent)) {
            g_variant_unref(names);
            return unknown_entry();
        }
        GVariant* tree = layout(item, parent, depth, names);
        g_variant_unref(names);
        return answered(g_variant_new("(u@(ia{sv}av))", item.revision, tree));
    }
    if (method == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(params, "(@ai@as)", &ids, &names);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gsize n = 0;
        // The ids lie inside the memory of `ids`, which therefore has to outlive both loops below.
        const auto* asked = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
        auto add = [&](gint32 id) {
            g_variant_builder_add(&out, "(i@a{sv})", id, node_properties(item.nodes[id], id, names));
        };
        // An empty request means all nodes, root included. Otherwise unknown ids are skipped
        // without an error: with 3 nodes, a request for 1 and 99 answers for 1.
        if (n == 0)
            for (gint32 id = 0; id < static_cast<gint32>(item.nodes.size()); ++id) add(id);
        for (gsize i = 0; i < n; ++i)
            if (known(item, asked[i])) add(asked[i]);
        g_variant_unref(ids);
        g_variant_unref(names);
        return answered(g_variant_new("(a(ia{sv}))", &out));
    }
    if (method == "GetProperty") {
        gint32 id = 0;
        const char* name = nullptr;
        g_variant_get(params, "(i&s)", &id, &name);
        if (!known(item, id)) return unknown_entry();
        GVariant* props = node_properties(item.nodes[id], id, nullptr);
        // The lookup returns a reference of its own, so the dictionary can be dropped before the
        // value is used.
        GVariant* value = g_variant_lookup_value(props, name, nullptr);
        g_variant_unref(g_variant_ref_sink(props));
        if (!value) return {false, nullptr, G_DBUS_ERROR_INVALID_ARGS, "no such property"};
        MenuAnswer answer = answered(g_variant_new("(v)", value));
        g_variant_unref(value);
        return answer;
    }
    if (method == "Event") {
        gint32 id = 0;
        const char* event = nullptr;
        g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
        if (!menu_event(item, id, event, chosen)) return unknown_entry();
        return answered(nullptr);
    }
    if (method == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(params, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        const char* event = nullptr;
        // One bad id does not stop the rest: with 3 nodes, clicks on 99 and then 1 still deliver
        // 1, and the reply lists 99.
        while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr))
            if (!menu_event(item, id, event, chosen)) g_variant_builder_add(&errors, "i", id);
        g_variant_iter_free(events);
        return answered(g_variant_new("(ai)", &errors));
    }
    // FALSE tells the caller that it need not fetch the layout again before opening the menu.
    if (method == "AboutToShow") return answered(g_variant_new("(b)", FALSE));
    if (method == "AboutToShowGroup") {
        GVariantBuilder none, errors;
        g_variant_builder_init(&none, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        return answered(g_variant_new("(aiai)", &none, &errors));
    }
    return {false, nullptr, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method"};
}

}  // namespace varnela::shell
