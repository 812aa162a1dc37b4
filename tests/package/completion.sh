#!/usr/bin/env bash
# Bash completion, driven in a real bash with the completion file loaded.
source "$(dirname "$0")/../e2e/lib.sh"
completion="$KORVEL_SOURCE_DIR/completion/korvel-se"
mkdir -p "$T/vms/web1" "$T/vms/web2" "$T/vms/db"
touch "$T/key.pub" "$T/other.txt" "$T/my key.pub"

# Prints the completions for the words given, the last being the one being completed.
complete_words() {
  _korvel_se_vms_dir=$T/vms bash -c '
    source "$1"; shift
    complete -p korvel-se | grep -q -- "-F _korvel_se" || { echo "not registered"; exit 1; }
    COMP_WORDS=(korvel-se "$@"); COMP_CWORD=$#
    _korvel_se
    [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" "|"
  ' completion "$completion" "$@"
}

check() {
  local want=$1
  shift
  expect_eq "$(complete_words "$@")" "$want" "completion of [$*]"
}
check "--help|--version|autostart|clone|console|cp|create|delete|export|help|images|import|info|inventory|list|protect|rename|resize|restore|resume|shutdown|snapshot|ssh|ssh-config|start|stats|status|stop|update-cloud|wait|" ""
check "--help|" --h
check "rename|resize|restore|resume|" re
check "start|stats|status|stop|" st
check "db|web1|web2|" wait ""
check "--cloud-init|--timeout|" wait web1 --
check "--force|--timeout|" shutdown web1 ""
check "--all|db|web1|web2|" shutdown ""
check "--check|--timeout|" shutdown --all ""
check "--boot|--json|db|web1|web2|" autostart ""
check "db|web1|web2|" console ""
check "db|web1|web2|" resume ""
check "--json|" list ""
check "off|on|" protect web1 ""
check "db|web1|web2|" rename ""
check "" rename web1 ""
check "--host|--list|" inventory ""
check "--json|--watch|" stats --
check "" stats --watch ""
check "db|web1|web2|" inventory --host ""
check "--json|" status web1 ""
check "--json|" snapshot web1 --list ""
check "--timeout|" shutdown --all --check ""
check "--force|" shutdown web1 --timeout 5 ""
check "" resume web1 ""
check "--log|" console web1 ""
check "--lines|" console web1 --log ""
check "" console web1 --log --lines ""
check "off|on|" autostart web1 ""
check "--delay|--order|" autostart web1 on ""
check "" autostart web1 on --order ""
check "--cpus|--disk|--memory|" resize web1 ""
check "--disk|--memory|" resize web1 --cpus 2 ""
check "--delete|--list|" snapshot web1 --
check "--ip|--pubkey-path|" clone web1 web3 ""
check "db|web1|web2|" export ""
check "$T/other.txt|" export web1 "$T/o"
check "$T/other.txt|" import "$T/o"
check "--ip|--pubkey-path|" import g.tar web3 ""
check "--pubkey-path|" clone web1 web3 --ip 192.168.86.30 ""
check "" create web1 --cpus ""
check "db|web1|web2|" ssh ""
check "web1:|web2:|" cp we
check "images|import|info|inventory|" i
check "db|web1|web2|" status ""
check "--json|db|web1|web2|" info ""
check "web1|web2|" info db we
check "--json|prune|refresh|verify|" images ""
check "alpine|fedora|ubuntu|" images refresh debian ""
check "--json|" images prune --dry-run ""
check "alpine|debian|fedora|ubuntu|" images verify ""
check "images|import|info|inventory|" help i
check "ssh|ssh-config|" help ss
check "clone|console|cp|create|" help c
check "update-cloud|" up
check "db|web1|web2|" start ""
check "web1|web2|" stop we
check "--force|--timeout|" stop web1 ""
check "--timeout|" stop web1 --force ""
check "" stop web1 --timeout ""
check "db|" delete d
check "--yes|" delete db ""
check "db|web1|web2|" update-cloud ""
check "" list --json ""
check "" create ""
check "alpine|debian|fedora|ubuntu|" create web1 --os ""
check "debian|" create web1 --os de
check "--cpus|--disk|--ip|--memory|--os|--pubkey-path|--user-data|" create web1 ""
check "--cpus|--disk|--ip|--memory|--pubkey-path|--user-data|" create web1 --os debian ""
check "--cpus|--disk|--ip|--memory|--user-data|" create web1 --os debian --pubkey-path k.pub ""
check "--ip|--no-user-data|--pubkey-path|--user-data|" update-cloud web1 ""
check "--ip|--pubkey-path|" update-cloud web1 --no-user-data ""
check "--ip|" update-cloud web1 --user-data u.yaml --pubkey-path k.pub ""
check "$T/other.txt|" create web1 --user-data "$T/o"
check "" start web1 ""
check "" create web1 --ip ""
check "$T/key.pub|" create web1 --pubkey-path "$T/k"
check "$T/my key.pub|" create web1 --pubkey-path "$T/my"
# Guest names with blanks or glob characters: one quoted candidate each, nothing expanded
# against the current directory.
mkdir "$T/vms/db?" "$T/vms/my vm"
(cd "$T" && touch dbx)
check 'db|db\?|' start d
check 'my\ vm|' stop m
echo "completion offers the expected words"
