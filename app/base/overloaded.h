#pragma once
// The visitor of several lambdas for std::visit: Overloaded{[](const A&) {...}, [](const B&) {...}}.

namespace quelma {

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace quelma
