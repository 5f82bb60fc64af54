-- Views of the item schema.

-- Protection level of every item name a request may try to set: the page
-- items and the application items, one row per name. Level "R" (the value
-- may not be set from a request) wins when items of one name disagree.
create or replace view item.v_all_items as
select n.item_name,
       case
           when bool_or(n.protection_level = 'R') then 'R'
           else min(n.protection_level)
       end as protection_level
  from (select i.name as item_name,
               i.protection_level
          from item.t_page_items i
         where i.name is not null
        union all
        select g.item_name,
               g.protection_level
          from item.t_global_items g) n
 group by n.item_name;
