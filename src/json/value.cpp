/*
 * Each way of filling a list here marks it as made, so an empty one stays distinct from null.
 */
#include "json/value.hpp"

namespace zuvo::json {

List::List(std::initializer_list<Value> items) : items_(items), made_(true) {}

List List::made(std::size_t capacity) {
  List l;
  l.items_.reserve(capacity);
  l.made_ = true;
  return l;
}

void List::push_back(Value v) {
  items_.push_back(std::move(v));
  made_ = true;
}

} // namespace zuvo::json
