# fish completion for findra

function __findra_runners
    findra --list-runners --json 2>/dev/null | string replace -rf '^\{.*"id":"([^"]*)".*' '$1'
end

complete -c findra -s i -l interactive -d 'Search as you type'
complete -c findra -l runner -x -a '(__findra_runners)' -d 'Ask only this runner'
complete -c findra -l json -d 'One JSON object per line'
complete -c findra -l run -x -d 'Run the N-th match'
complete -c findra -l action -x -d 'Run the match through this action'
complete -c findra -l timeout -x -d 'Stop waiting for runners after SECONDS'
complete -c findra -l list-runners -d 'List the installed runners'
complete -c findra -l history -d 'Print the queries whose matches were run'
complete -c findra -l suggest -x -d 'Print the latest history entry with this prefix'
complete -c findra -s h -l help -d 'Show the usage message'
complete -c findra -l version -d 'Print the version'
