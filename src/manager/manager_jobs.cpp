/*
 * Carries the single job from start to end under `mu`. A job is admitted only while no other is
 * busy, its background task reports through locked updates, and after its end it stays visible
 * until it is dismissed or the next one replaces it. Cancelling only signals the job's context;
 * the phase changes when the task reports the resulting error.
 */
#include "manager/manager.hpp"

namespace lumivox {

namespace {

constexpr std::string_view kBusy = "ほかの処理を実行中です。終わってからもう一度お試しください";

bool isBusy(JobPhase phase) {
    switch (phase) {
        case JobPhase::downloading:
        case JobPhase::verifying:
        case JobPhase::closing:
        case JobPhase::installing:
        case JobPhase::uninstalling:
            return true;
        case JobPhase::done:
        case JobPhase::failed:
        case JobPhase::cancelled:
            return false;
    }
    return false;
}

bool isFinished(JobPhase phase) {
    return phase == JobPhase::done || phase == JobPhase::failed || phase == JobPhase::cancelled;
}

}  // namespace

Result<Context> Manager::startJob(lumivox::Job next) {
    std::lock_guard lock(mu);
    if (job && isBusy(job->Phase)) {
        return failure(std::string(kBusy));
    }
    // The job's context ends only through its own cancel function.
    auto [context, cancel] = Context::withCancel(Context::background());
    next.cancel = cancel;
    job = std::move(next);
    return context;
}

// `update` runs with `mu` held and the mutex is not recursive, so it must not call anything that
// locks it again, such as `fail` or `State`.
void Manager::setJob(const std::function<void(lumivox::Job&)>& update) {
    std::lock_guard lock(mu);
    if (job) {
        update(*job);
    }
}

void Manager::fail(const Error& error) {
    setJob([&error](lumivox::Job& current) {
        if (error.is(ErrorIdentity::cancelled)) {
            current.Phase = JobPhase::cancelled;
            current.Message = "中止しました";
        } else {
            current.Phase = JobPhase::failed;
            current.Message = error.text();
        }
    });
}

// Acts only during the download. Once the phase has moved on the request is ignored, so an
// installer or uninstaller that has begun is not interrupted.
void Manager::CancelJob() {
    std::lock_guard lock(mu);
    if (job && job->Phase == JobPhase::downloading) {
        job->cancel();
    }
}

void Manager::startJobTask(std::function<void()> task) {
    background_.start(std::move(task), [self = shared_from_this()] {
        std::lock_guard lock(self->mu);
        // A job that has already shown its end keeps it.
        if (self->job && isBusy(self->job->Phase)) {
            self->job->Phase = JobPhase::failed;
            self->job->Message = std::string(kInternalError);
        }
    });
}

void Manager::waitForBackgroundWork() {
    background_.waitForAll();
}

void Manager::DismissJob() {
    std::lock_guard lock(mu);
    if (job && isFinished(job->Phase)) {
        job.reset();
    }
}

}  // namespace lumivox
