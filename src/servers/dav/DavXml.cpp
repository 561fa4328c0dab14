/*
 * Turns the XML body of a PROPFIND, PROPPATCH or REPORT into a DavBody. readTree() first builds a
 * bounded tree of Nodes from the stream, then parseDavBody() picks by method and root element
 * which of the read helpers copy fields out of it. The tree lives for one call and no state is
 * shared between calls, so several threads may parse at once. A refusal puts its message through
 * the error pointer, which must therefore be valid, and returns nothing.
 */
#include "servers/dav/DavXml.h"

#include <QXmlStreamReader>
#include <memory>
#include <vector>

namespace dav {

namespace {

// The elements of a body, kept as a small tree.
struct Node {
  QString ns;
  QString name;
  QString text;
  QList<std::pair<QString, QString>> attributes;
  // Held by pointer so that a Node keeps its address when this vector grows: readTree() keeps
  // plain pointers to the open elements.
  std::vector<std::unique_ptr<Node>> children;
  // The root's DAV:href children, kept as their text alone: a multiget may
  // name every card of the book, and a node each would cost ten times more.
  QList<QByteArray> hrefs;

  bool is(const QString& wantedNs, const char* wanted) const { return ns == wantedNs && name == QLatin1String(wanted); }
  const Node* child(const QString& wantedNs, const char* wanted) const {
    for (const auto& c : children)
      if (c->is(wantedNs, wanted)) return c.get();
    return nullptr;
  }
  // Compares local names and gives an empty string for an absent attribute, so absent and empty
  // look alike to callers.
  QString attribute(const char* wanted) const {
    for (const auto& [key, value] : attributes)
      if (key == QLatin1String(wanted)) return value;
    return {};
  }
};

constexpr qsizetype kMaxNodes = 1'500'000;
constexpr int kMaxDepth = 64;

std::unique_ptr<Node> readTree(const QByteArray& body, QString* error) {
  QXmlStreamReader reader(body);
  std::unique_ptr<Node> root;
  // The path from the root to the current element: back() is the parent of what starts next, and
  // an empty list means outside the root.
  std::vector<Node*> open;
  qsizetype nodes = 0;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::DTD:
        *error = QStringLiteral("a document type declaration is not accepted");
        return nullptr;
      case QXmlStreamReader::EntityReference:
        *error = QStringLiteral("entity references are not accepted");
        return nullptr;
      case QXmlStreamReader::StartElement: {
        // The root's hrefs count here too, though they get no Node below. With 64 elements open
        // one more is refused, which also bounds the recursion that frees the tree.
        if (++nodes > kMaxNodes || int(open.size()) >= kMaxDepth) {
          *error = QStringLiteral("the request body has too many elements");
          return nullptr;
        }
        // readElementText() reads through the end tag, so no EndElement follows for this href and
        // it must not be pushed on open. A child element inside it is an error, which ends the
        // loop and is reported after it.
        if (open.size() == 1 && reader.name() == QLatin1String("href") && reader.namespaceUri() == kDavNs) {
          const QString href = reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
          if (reader.hasError()) break;
          root->hrefs.append(href.trimmed().toUtf8());
          break;
        }
        auto node = std::make_unique<Node>();
        // The two namespaces of nearly every element share one string each.
        const QStringView ns = reader.namespaceUri();
        node->ns = ns == kDavNs ? kDavNs : ns == kCardNs ? kCardNs : ns.toString();
        node->name = reader.name().toString();
        for (const QXmlStreamAttribute& a : reader.attributes())
          node->attributes.append({a.name().toString(), a.value().toString()});
        Node* raw = node.get();
        if (open.empty()) {
          if (root) {
            *error = QStringLiteral("the body has two root elements");
            return nullptr;
          }
          root = std::move(node);
        } else {
          open.back()->children.push_back(std::move(node));
        }
        open.push_back(raw);
        break;
      }
      case QXmlStreamReader::EndElement:
        open.pop_back();
        break;
      case QXmlStreamReader::Characters:
        // The reader may hand over one text in several pieces, so they are appended.
        if (!open.empty()) open.back()->text += reader.text();
        break;
      default:
        break;
    }
  }
  if (reader.hasError()) {
    *error = QStringLiteral("malformed XML (line %1, column %2): %3")
                 .arg(reader.lineNumber())
                 .arg(reader.columnNumber())
                 .arg(reader.errorString());
    return nullptr;
  }
  if (!root) *error = QStringLiteral("the body holds no XML element");
  return root;
}

// address-data is recorded as a property like the others and then read further: a prop child named
// tel adds TEL to cardProps, in upper case as the filters' property names are.
void readProps(const Node& prop, DavBody& body) {
  for (const auto& p : prop.children) {
    body.props.append({p->ns, p->name});
    if (p->is(kCardNs, "address-data")) {
      body.cardVersion = p->attribute("version");
      for (const auto& c : p->children)
        if (c->is(kCardNs, "prop")) body.cardProps << c->attribute("name").toUpper();
    }
  }
}

// The prop, allprop or propname of a PROPFIND or a report.
void readWanted(const Node& root, DavBody& body) {
  if (const Node* prop = root.child(kDavNs, "prop")) readProps(*prop, body);
  if (root.child(kDavNs, "allprop")) body.allProp = true;
  if (root.child(kDavNs, "propname")) body.propNames = true;
}

void readFilters(const Node& filter, DavBody& body) {
  // Without a test attribute it is enough that one filter matches.
  body.allOf = filter.attribute("test") == QLatin1String("allof");
  for (const auto& p : filter.children) {
    if (!p->is(kCardNs, "prop-filter")) continue;
    PropFilter f;
    f.property = p->attribute("name").toUpper();
    f.isNotDefined = p->child(kCardNs, "is-not-defined") != nullptr;
    if (const Node* match = p->child(kCardNs, "text-match")) {
      f.text = match->text;
      // Without a match-type the default of PropFilter, contains, stays.
      if (const QString type = match->attribute("match-type"); !type.isEmpty()) f.matchType = type;
      f.negate = match->attribute("negate-condition") == QLatin1String("yes");
    }
    body.filters.append(f);
  }
}

}  // namespace

std::optional<DavBody> parseDavBody(const QByteArray& method, const QByteArray& bytes, QString* error) {
  DavBody body;
  if (method == "PROPFIND" && bytes.trimmed().isEmpty()) {
    body.allProp = true;
    return body;
  }
  const std::unique_ptr<Node> root = readTree(bytes, error);
  if (!root) return std::nullopt;
  if (method == "PROPFIND") {
    if (!root->is(kDavNs, "propfind")) {
      *error = QStringLiteral("a PROPFIND body must be a DAV:propfind element");
      return std::nullopt;
    }
    readWanted(*root, body);
    // A propfind that selects nothing, or holds an empty prop, is answered like one without a
    // body.
    if (!body.allProp && !body.propNames && body.props.isEmpty()) body.allProp = true;
    return body;
  }
  if (method == "PROPPATCH") {
    if (!root->is(kDavNs, "propertyupdate")) {
      *error = QStringLiteral("a PROPPATCH body must be a DAV:propertyupdate element");
      return std::nullopt;
    }
    body.kind = DavBody::Kind::PropPatch;
    // Properties under set and under remove land in the same list; which of the two it was is not
    // kept.
    for (const auto& change : root->children)
      if (const Node* prop = change->child(kDavNs, "prop"))
        for (const auto& p : prop->children) body.patched.append({p->ns, p->name});
    return body;
  }
  if (method == "REPORT") {
    if (root->is(kCardNs, "addressbook-multiget")) {
      body.kind = DavBody::Kind::Multiget;
      readWanted(*root, body);
      // Filled by readTree() itself; looking for href children of the root here would find none.
      body.hrefs = root->hrefs;
      return body;
    }
    if (root->is(kDavNs, "sync-collection")) {
      body.kind = DavBody::Kind::SyncCollection;
      readWanted(*root, body);
      if (const Node* token = root->child(kDavNs, "sync-token")) body.syncToken = token->text.trimmed().toUtf8();
      if (const Node* level = root->child(kDavNs, "sync-level")) body.syncLevel = level->text.trimmed();
      if (const Node* limit = root->child(kDavNs, "limit"))
        if (const Node* n = limit->child(kDavNs, "nresults")) body.limit = n->text.trimmed().toLongLong();
      return body;
    }
    if (root->is(kCardNs, "addressbook-query")) {
      body.kind = DavBody::Kind::Query;
      readWanted(*root, body);
      if (const Node* filter = root->child(kCardNs, "filter")) readFilters(*filter, body);
      // The limit of a query is in the CardDAV namespace, that of sync-collection in DAV:. Without
      // nresults it stays unset.
      if (const Node* limit = root->child(kCardNs, "limit"))
        if (const Node* n = limit->child(kCardNs, "nresults")) body.limit = n->text.trimmed().toLongLong();
      return body;
    }
    *error = QStringLiteral("the report %1 is not supported").arg(root->name);
    return std::nullopt;
  }
  *error = QStringLiteral("no body is expected for %1").arg(QString::fromLatin1(method));
  return std::nullopt;
}

}  // namespace dav
