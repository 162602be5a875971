#include "platform/mac_local_auth.h"

#include <QFuture>
#include <QPromise>

#include <QCoroFuture>

#import <LocalAuthentication/LocalAuthentication.h>

#include <memory>

namespace veltrin {

namespace {

// Not the biometric-only policy: the Mac password must do where there is no Touch ID.
constexpr LAPolicy ownerPolicy = LAPolicyDeviceOwnerAuthentication;

// Objective-C objects stay in plain functions, out of the coroutine frames.
bool canEvaluate() {
    LAContext* context = [[LAContext alloc] init];
    return [context canEvaluatePolicy:ownerPolicy error:nil] == YES;
}

// The system answers on a queue of its own; the promise carries the answer to the UI thread.
QFuture<bool> evaluate(const QString& reason) {
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    LAContext* context = [[LAContext alloc] init];
    [context evaluatePolicy:ownerPolicy
            localizedReason:reason.toNSString()
                      reply:^(BOOL success, NSError* error) {
                        // Holding the context here keeps it alive until the system has answered.
                        (void)context;
                        promise->addResult(success == YES && error == nil);
                        promise->finish();
                      }];
    return future;
}

} // namespace

QCoro::Task<bool> MacLocalAuth::isDeviceSupported() {
    co_return canEvaluate();
}

QCoro::Task<bool> MacLocalAuth::authenticate(QString reason) {
    co_return co_await evaluate(reason);
}

} // namespace veltrin
