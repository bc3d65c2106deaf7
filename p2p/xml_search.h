#pragma once

#include <memory>
#include <string>

class TiXmlElement;

namespace crnat {

// Walks the elements below and including a root in document order, returning those that match:
// by element name, by an attribute's exact value, or every element. Each FindNextElement goes
// on after the element it returned last.
struct _tagTraversalTask {
  enum Mode { kByAttribute = 0, kByName = 1, kEvery = 2 };
  const TiXmlElement* root = nullptr;
  std::string attribute;
  std::string value;
  const TiXmlElement* last = nullptr;
  Mode mode = kEvery;
  std::string name;
  bool passed_last = false;
};

std::unique_ptr<_tagTraversalTask> StartTaskByName(const TiXmlElement* root, const char* name);
std::unique_ptr<_tagTraversalTask> StartTaskByAttr(const TiXmlElement* root, const char* attribute,
                                                   const char* value);
std::unique_ptr<_tagTraversalTask> StartTaskTraversal(const TiXmlElement* root);
const TiXmlElement* FindNextElement(_tagTraversalTask* task);

// The text of the first element of that name below and including root; empty when absent.
std::string FirstElementText(const TiXmlElement* root, const char* name);

}  // namespace crnat
