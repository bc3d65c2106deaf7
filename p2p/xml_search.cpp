/*
 * Searches a TinyXML tree in preorder, one match per call: a task keeps the root, the criterion
 * and the last element returned, and FindNextElement resumes from there until nothing is left,
 * after which the task stays finished.
 */
#include "p2p/xml_search.h"

#include <tinyxml.h>

#include <cstring>

namespace crnat {
namespace {

// The element after `e` in document order, staying inside root's subtree.
const TiXmlElement* NextInOrder(const TiXmlElement* e, const TiXmlElement* root) {
  if (const TiXmlElement* child = e->FirstChildElement()) return child;
  // Climbing stops at root, so the walk never steps to root's siblings or ancestors; a root
  // without child elements ends the search after itself.
  while (e != nullptr && e != root) {
    if (const TiXmlElement* sibling = e->NextSiblingElement()) return sibling;
    const TiXmlNode* parent = e->Parent();
    e = parent != nullptr ? parent->ToElement() : nullptr;
  }
  return nullptr;
}

bool Matches(const _tagTraversalTask& t, const TiXmlElement* e) {
  switch (t.mode) {
    case _tagTraversalTask::kByName: return t.name == e->Value();
    case _tagTraversalTask::kByAttribute: {
      const char* v = e->Attribute(t.attribute.c_str());
      // An element without the attribute never matches, even when the wanted value is empty.
      return v != nullptr && t.value == v;
    }
    case _tagTraversalTask::kEvery: return true;
  }
  return false;
}

std::unique_ptr<_tagTraversalTask> MakeTask(const TiXmlElement* root,
                                            _tagTraversalTask::Mode mode) {
  auto t = std::make_unique<_tagTraversalTask>();
  t->root = root;
  t->mode = mode;
  return t;
}

}  // namespace

std::unique_ptr<_tagTraversalTask> StartTaskByName(const TiXmlElement* root, const char* name) {
  auto t = MakeTask(root, _tagTraversalTask::kByName);
  t->name = name != nullptr ? name : "";
  return t;
}

std::unique_ptr<_tagTraversalTask> StartTaskByAttr(const TiXmlElement* root, const char* attribute,
                                                   const char* value) {
  auto t = MakeTask(root, _tagTraversalTask::kByAttribute);
  t->attribute = attribute != nullptr ? attribute : "";
  t->value = value != nullptr ? value : "";
  return t;
}

std::unique_ptr<_tagTraversalTask> StartTaskTraversal(const TiXmlElement* root) {
  return MakeTask(root, _tagTraversalTask::kEvery);
}

const TiXmlElement* FindNextElement(_tagTraversalTask* task) {
  if (task == nullptr || task->root == nullptr) return nullptr;
  // The first call tests root itself; later calls start from the element after the last one
  // returned.
  const TiXmlElement* e = task->passed_last ? NextInOrder(task->last, task->root) : task->root;
  for (; e != nullptr; e = NextInOrder(e, task->root)) {
    if (Matches(*task, e)) break;
  }
  task->last = e;
  task->passed_last = e != nullptr;
  // Clearing root makes every later call return null at once, instead of starting over from the
  // root.
  if (e == nullptr) task->root = nullptr;  // the search has ended
  return e;
}

std::string FirstElementText(const TiXmlElement* root, const char* name) {
  auto task = StartTaskByName(root, name);
  const TiXmlElement* e = FindNextElement(task.get());
  if (e == nullptr || e->GetText() == nullptr) return {};
  return e->GetText();
}

}  // namespace crnat
