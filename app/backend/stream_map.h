#pragma once
// Turns a stream of rows into a stream of values: each row goes through `read`, and a row that does
// not read arrives as an error on the new stream (which stays open). Cancelling the new stream
// cancels the rows.

#include <functional>
#include <memory>
#include <optional>

#include "app/base/single_stream.h"

namespace quelma {

template <typename T, typename Row>
SingleStream<T> mapStream(SingleStream<Row> rows, std::function<T(const Row&)> read) {
  auto source = std::make_shared<SingleStream<Row>>(std::move(rows));
  auto subscription = std::make_shared<Subscription>();
  // Filled in right below; the listen callback takes it out, so nothing refers back to the new
  // stream's state once it is listened to except the rows' listeners (released when the rows end or
  // are cancelled).
  auto holder = std::make_shared<std::optional<StreamController<T>>>();
  StreamController<T> controller(
      [source, subscription, holder, read] {
        StreamController<T> target = std::move(**holder);
        holder->reset();
        *subscription = source->listen(
            [target, read](const Row& row) mutable {
              try {
                target.add(read(row));
              } catch (...) {
                target.addError(std::current_exception());
              }
            },
            [target](std::exception_ptr error) mutable { target.addError(error); },
            [target]() mutable { target.close(); });
      },
      [subscription] { subscription->cancel(); });
  *holder = controller;
  return controller.stream();
}

}  // namespace quelma
