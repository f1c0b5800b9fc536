// HTTP routing of the simulated service: checks the credentials of every
// request, then hands it to the endpoint its method and path name, all
// under "/api/v2/":
//
//   POST tasks/compiler/start/        start a compile task
//   GET  tasks/compiler/output/ID     the task's state and new messages
//   POST tasks/compiler/cancel/       cancel a task
//   GET  tasks/compiler/bin/?...      the binary of a finished task
//   POST repo/                        create a repository
//
// Independent of the HTTP server, so the routing can be exercised directly.
#pragma once

#include <optional>
#include <string>

#include "simulator/accounts.hpp"
#include "simulator/compile_tasks.hpp"
#include "simulator/fault_plan.hpp"
#include "simulator/repositories.hpp"
#include "simulator/request_handler.hpp"

namespace tarnsim {

class Routes : public RequestHandler {
public:
    // `origin` ("https://127.0.0.1:8443"), the simulator's own address,
    // starts the addresses of new repositories; nothing a request says
    // (its Host header included) changes them.
    // `faults`, when given, may change any answer (see fault_plan.hpp); it
    // must outlive the routes.
    Routes(const Accounts& accounts, CompileTasks& tasks, Repositories& repositories, std::string origin,
           FaultPlan* faults = nullptr);

    // The 401 of a request without valid credentials, unless scripted
    // faults may meet its route.
    std::optional<ServiceReply> answerBeforeBody(const ServiceRequest& head) override;
    ServiceReply answer(const ServiceRequest& request) override;

private:
    ServiceReply startCompile(const std::string& user, const ServiceRequest& request);
    ServiceReply compileOutput(const std::string& user, const std::string& taskId);
    ServiceReply cancelCompile(const std::string& user, const ServiceRequest& request);
    ServiceReply downloadBinary(const std::string& user, const std::string& query);
    ServiceReply createRepository(const std::string& user, const ServiceRequest& request);
    ServiceReply route(const std::string& user, const ServiceRequest& request);
    ServiceReply authenticatedAnswer(const ServiceRequest& request);

    const Accounts& accounts_;
    CompileTasks& tasks_;
    Repositories& repositories_;
    std::string origin_;
    FaultPlan* faults_;
};

}  // namespace tarnsim
